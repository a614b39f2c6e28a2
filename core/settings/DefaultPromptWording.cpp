/*
 * Builds the default writing prompt: compose joins an optional name sentence, the language
 * sentence, the everyday line and the voice sentences, with the two shared lines made once and
 * returned by reference.
 */
#include "settings/DefaultPromptWording.h"

namespace jorvalen {
namespace {

const Text kVoice =
    u"Write in a friendly, professional and empathetic voice. Keep your sentences short, concise and readable."_t;

}  // namespace

const Text& DefaultPromptWording::everydayLine() {
    static const Text line = u"My texts are everyday replies to colleagues, friends and family. "_t;
    return line;
}

const Text& DefaultPromptWording::languageMarker() {
    static const Text marker = u"I usually write in "_t;
    return marker;
}

Text DefaultPromptWording::compose(const Text& userName, const Text& languageName) {
    const Text name = text::trimWhitespaceAndNewlines(userName);
    const Text nameClause = name.isEmpty() ? Text() : u"My name is "_t + name + u". "_t;
    return nameClause + languageMarker() + languageName + u".\n"_t + everydayLine() + kVoice;
}

}  // namespace jorvalen
