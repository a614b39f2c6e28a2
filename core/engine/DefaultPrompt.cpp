// The settings' default prompt is worded by the writing policy, so it is defined up here.
#include "engine/WritingInstructions.h"
#include "settings/AppSettings.h"

namespace jorvalen {

Text AppSettings::defaultPrompt() {
    return CandidateWritingPolicy::defaultPrompt(defaultPromptUserName(), defaultPromptLanguageName());
}

const Text& AppSettings::everydayLine() {
    static const Text line = CandidateWritingPolicy::everydayLine();
    return line;
}

}  // namespace jorvalen
