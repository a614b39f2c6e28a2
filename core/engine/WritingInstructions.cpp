// Writing instructions and the context text that travel with every prompt.
#include "engine/WritingInstructions.h"

#include "engine/CompletionEngine.h"
#include "filters/SuggestionFilters.h"
#include "platform/Environment.h"
#include "ranking/BaseContext.h"
#include "ranking/ConversationContext.h"
#include "settings/DefaultPromptWording.h"

namespace jorvalen {
namespace {

// withAppLine writes this lead and appName searches for it, so the two stay in step only while
// both use this one constant.
const Text kAppMarker = u"I am writing in "_t;
const Text kKosovoStyle =
    u"I write conversational Kosovo Albanian (Gheg), often without diacritics. Prefer natural Kosovo forms such "
    u"as qysh, qka, kom, jom, osht, muj, munesh, boj and qoj."_t;

// The first "." at or after `from` that is a whole character, or -1.
int32_t firstFullStop(const Text& text, int32_t from) {
    text::Graphemes graphemes(text);
    // indexOf matches a bare '.' code unit, so each hit is checked to start a cluster that is
    // exactly "."; a period carrying a combining mark is skipped and the search goes on.
    for (int32_t at = text.indexOf(u'.', from); at >= 0; at = text.indexOf(u'.', at + 1)) {
        if (graphemes.isBoundary(at) && text::clusterIs(text, at, graphemes.nextBoundary(at), u'.')) return at;
    }
    return -1;
}

}  // namespace

const Text& CandidateWritingPolicy::everydayLine() { return DefaultPromptWording::everydayLine(); }

Text CandidateWritingPolicy::defaultPrompt(const Text& userName, const Text& languageName) {
    return DefaultPromptWording::compose(userName, languageName);
}

Text CandidateWritingPolicy::benchmarkInstructions(const std::optional<Text>& language) {
    // The same text is passed as both the prompt and the default, so the trimmed comparison in
    // adaptedWritingInstructions always matches and the language is adapted.
    const Text prompt = defaultPrompt(Text(), u"English"_t);
    return CompletionEngine::adaptedWritingInstructions(prompt, prompt, language);
}

Text CompletionEngine::adaptedWritingInstructions(const Text& raw, const Text& defaultInstructions,
                                                  const std::optional<Text>& language) {
    // Only the default prompt is adapted; a prompt that differs from it after trimming is treated
    // as the user's own and returned as is.
    if (text::trimWhitespaceAndNewlines(raw) != text::trimWhitespaceAndNewlines(defaultInstructions)) return raw;
    const std::optional<Text> languageName = SuggestionFilters::languageName(language);
    if (!languageName) return raw;
    const Text& languageMarker = DefaultPromptWording::languageMarker();
    const int32_t marker = raw.indexOf(languageMarker);
    if (marker < 0) return raw;
    // The language name is spliced in between the marker and the first full stop after it, so
    // "<marker>English.<rest>" becomes "<marker><name>.<rest>". Without a marker or a full stop
    // after it, the prompt is returned unchanged.
    const int32_t afterMarker = marker + languageMarker.length();
    const int32_t period = firstFullStop(raw, afterMarker);
    if (period < 0) return raw;
    Text adapted = Text(raw, 0, afterMarker) + *languageName + u"."_t + Text(raw, period + 1);
    // Only Albanian ("sq") gets the Kosovo style sentence, after a line feed.
    if (text::isLanguage(language, u"sq")) adapted += u"\n"_t + kKosovoStyle;
    return adapted;
}

Text CompletionEngine::withAppLine(const Text& instructions, const std::optional<Text>& appName) {
    // Setting JV_APP_LINE to "0" turns the app line off, and this is checked before the name is
    // looked at.
    if (platform::environment("JV_APP_LINE") == "0") return instructions;
    if (!appName) return instructions;
    const Text name = text::trimWhitespaceAndNewlines(*appName);
    if (name.isEmpty()) return instructions;
    const Text line = kAppMarker + name + u"."_t;
    // The blank line goes in only between two texts, so empty instructions give the app line
    // alone.
    return instructions.isEmpty() ? line : instructions + u"\n\n"_t + line;
}

Text CompletionEngine::writingInstructions(const Text& userPrompt, const Text& defaultPrompt,
                                           const std::optional<Text>& language, const std::optional<Text>& appName) {
    return withAppLine(adaptedWritingInstructions(userPrompt, defaultPrompt, language), appName);
}

std::optional<Text> CompletionEngine::appName(const Text& instructions) {
    const int32_t marker = instructions.lastIndexOf(kAppMarker);
    if (marker < 0) return std::nullopt;
    const int32_t restStart = marker + kAppMarker.length();
    const int32_t end = firstFullStop(instructions, restStart);
    if (end < 0) return std::nullopt;
    return Text(instructions, restStart, end - restStart);
}

Text CandidatePromptContext::conversation(const Text& context, const Text& prefix,
                                          const std::optional<Text>& language) {
    // An irrelevant conversation adds nothing to the prompt.
    if (!CompletionCandidateRanker::conversationContextIsRelevant(context, prefix, language)) return Text();
    const Text trimmed = text::trimWhitespaceAndNewlines(context);
    // An already labelled block is returned untrimmed, exactly as given.
    if (trimmed.startsWith(BaseContext::conversationLabel()) || trimmed.startsWith(BaseContext::copiedLabel()))
        return context;
    return BaseContext::compose(context, std::nullopt, std::nullopt, Text(), BaseContext::labeled());
}

Text CandidatePromptContext::compose(const Text& context, const Text& textAfterCaret, CompletionEngine::ModelKind kind) {
    const Text trimmed = text::trimWhitespaceAndNewlines(textAfterCaret);
    if (trimmed.isEmpty()) return context;
    // Base models get the untrimmed text after an inline lead; other kinds get the trimmed text
    // under a heading line.
    const Text after = kind == CompletionEngine::ModelKind::base ? u"After the cursor: "_t + textAfterCaret
                                                                 : u"AFTER CURSOR:\n"_t + trimmed;
    return context.isEmpty() ? after : context + u"\n\n"_t + after;
}

}  // namespace jorvalen
