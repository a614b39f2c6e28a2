// Model kinds, their stop strings and the prompt each kind is given.
#include <algorithm>
#include <string>

#include "engine/CompletionEngine.h"
#include "filters/SuggestionFilters.h"
#include "generation/PromptMarkers.h"
#include "platform/Environment.h"
#include "ranking/BaseContext.h"

namespace jorvalen {
namespace {

using text::fromUtf8;

// The marker that opens the user's own writing; the logit policy finds the writing by it.
const Text kMyWriting = u"\n\nMy writing:\n\n"_t;
// The user-turn lead for the Qwen and Llama layouts; Gemma's user turn leads with the full system
// instruction instead.
const Text kContinueLead = u"Continue typing where I left off."_t;

// Case-sensitive; modelKind lowercases each haystack before passing it, and every needle there is
// lowercase.
bool contains(const Text& haystack, const char16_t* needle) { return haystack.indexOf(Text(needle)) >= 0; }

Text decimal(int64_t n) { return fromUtf8(std::to_string(n)); }

// With 1 or 2 words the wording is fixed, and from 3 to 8 the limit is written in. For example, 5
// gives "Add 3-5 more words ... Never exceed 5 words." Zero, negative values and anything above 8
// get the six-word wording.
Text lengthHint(int64_t maxWords) {
    if (maxWords >= 1 && maxWords <= 2)
        return u"Add 1-2 more words. Stop the moment the next phrase boundary is reached. Never exceed 2 words."_t;
    if (maxWords >= 3 && maxWords <= 8) {
        const Text n = decimal(maxWords);
        return u"Add 3-"_t + n + u" more words, ending at a natural phrase boundary. Never exceed "_t + n + u" words."_t;
    }
    return u"Add a short, natural continuation of no more than 6 words."_t;
}

// The prefix without the blanks and tabs it ends with; line breaks stay.
Text prefillOf(const Text& prefix) {
    // Walks back one grapheme at a time and tests only each cluster's first code point. "Hi there
    // \t" gives "Hi there", and "Hi\n " gives "Hi\n".
    text::Graphemes graphemes(prefix);
    int32_t end = prefix.length();
    while (end > 0) {
        const int32_t start = graphemes.previousBoundary(end);
        const UChar32 c = prefix.char32At(start);
        if (c != u' ' && c != u'\t') break;
        end = start;
    }
    return Text(prefix, 0, end);
}

// Without context the lead stands alone, with no trailing blank line.
Text userTurn(const Text& lead, const Text& ctx) { return ctx.isEmpty() ? lead : lead + u"\n\n"_t + ctx; }

// Tags are joined by ", " in the order the platform reports them.
Text preferredLanguagesLine() {
    std::vector<Text> tags;
    for (const auto& tag : platform::preferredLanguages()) tags.push_back(fromUtf8(tag));
    return text::join(tags, u", "_t);
}

// Takes the text by value, so the caller's copy stays unchanged.
Text replaceAll(Text text, const Text& from, const Text& to) {
    text.findAndReplace(from, to);
    return text;
}

Text basePrompt(const Text& prefill, const Text& ctx, int64_t maxWords, const std::optional<Text>& language,
                const Text& writingInstructions, const std::optional<Text>& basePromptVariant) {
    // Context comes first, then a blank line, then the prefill. Without context the writing is the
    // prefill alone.
    const Text writing = ctx.isEmpty() ? prefill : ctx + u"\n\n"_t + prefill;

    // The caller's explicit variant wins over JV_BASE_PROMPT_VARIANT. "production" means the
    // default layout, and "raw" sends the writing with no header at all.
    std::optional<Text> override = basePromptVariant;
    if (!override) {
        if (auto value = platform::environment("JV_BASE_PROMPT_VARIANT")) override = fromUtf8(*value);
    }
    std::optional<Text> variant = override;
    if (variant && *variant == u"production"_t) variant.reset();
    if (variant && *variant == u"raw"_t) return writing;

    const std::optional<Text> languageName = SuggestionFilters::languageName(language);
    // The environment template is used only when the caller passed no variant; a variant from the
    // environment (other than "raw") does not block it. The two characters backslash and n become
    // line feeds before the placeholders are filled.
    if (!basePromptVariant) {
        if (auto templateValue = platform::environment("JV_BASE_PROMPT_TEMPLATE")) {
            Text prompt = replaceAll(fromUtf8(*templateValue), u"\\n"_t, u"\n"_t);
            prompt = replaceAll(prompt, u"{voice}"_t, writingInstructions);
            prompt = replaceAll(prompt, u"{lang}"_t, languageName.value_or(Text()));
            prompt = replaceAll(prompt, u"{locale}"_t, preferredLanguagesLine());
            prompt = replaceAll(prompt, u"{writing}"_t, writing);
            return replaceAll(prompt, u"{prefill}"_t, prefill);
        }
    }

    const Text localeLine = u"Operating system languages and locales: "_t + preferredLanguagesLine();
    // Empty when the language has no name, which removes the line from the header below.
    const Text detectedLanguage =
        languageName ? u"Writing language: "_t + *languageName + u"."_t : Text();
    // Present only for "single-sep-length", with the upper bound capped at 5: maxWords 8 gives "3
    // to 5 words."
    const Text lengthInstruction =
        variant && *variant == u"single-sep-length"_t
            ? u"Autocomplete continuation length: 3 to "_t + decimal(std::min<int64_t>(5, maxWords)) + u" words."_t
            : Text();

    std::vector<Text> parts;
    if (variant && *variant == u"single-locale-first"_t) {
        parts = {localeLine, writingInstructions, detectedLanguage, lengthInstruction};
    } else if (variant && *variant == u"single-nolocale"_t) {
        parts = {writingInstructions, detectedLanguage, lengthInstruction};
    } else if (variant && *variant == u"nolang"_t) {
        parts = {writingInstructions, localeLine, lengthInstruction};
    } else {
        // In the default layout the locale line appears only when no writing language was named.
        parts = {writingInstructions, detectedLanguage, detectedLanguage.isEmpty() ? localeLine : Text(),
                 lengthInstruction};
    }
    std::vector<Text> shown;
    // Parts that are blank after trimming are dropped, so a missing line leaves no empty paragraph
    // in the header.
    for (const auto& part : parts) {
        if (!text::trimWhitespaceAndNewlines(part).isEmpty()) shown.push_back(part);
    }
    const Text header = text::join(shown, u"\n\n"_t);
    const Text typingBlock = u"\n\n"_t + CompletionEngine::typingHeader() + u"\n\n"_t;

    // Every variant whose name starts with "single" sends the writing in one block, with no typing
    // header. "single-sep" puts a horizontal rule before the marker.
    if (variant && variant->startsWith(u"single"_t)) {
        const Text lead = *variant == u"single-sep"_t ? u"\n\n---\n\nMy writing:\n\n"_t : kMyWriting;
        return header + lead + writing;
    }
    if (!variant || *variant == u"split"_t) {
        const auto [finished, current] = CompletionEngine::splitAtSentenceStart(prefill);
        // With labeled context, the context follows the header without a marker and only finished
        // sentences go under it. Otherwise context and finished sentences share one "My writing"
        // section.
        if (BaseContext::labeled() && !ctx.isEmpty()) {
            const Text mine = finished.isEmpty() ? Text() : kMyWriting + finished;
            return header + u"\n\n"_t + ctx + mine + typingBlock + current;
        }
        std::vector<Text> earlierParts;
        if (!ctx.isEmpty()) earlierParts.push_back(ctx);
        if (!finished.isEmpty()) earlierParts.push_back(finished);
        const Text earlier = text::join(earlierParts, u"\n\n"_t);
        const Text earlierSection = earlier.isEmpty() ? Text() : kMyWriting + earlier;
        return header + earlierSection + typingBlock + current;
    }
    // Any other name ("nolang" or an unknown one) sends the whole writing under the marker and
    // then the prefill again after the typing header.
    return header + kMyWriting + writing + typingBlock + prefill;
}

}  // namespace

CompletionEngine::ModelKind CompletionEngine::modelKind(const Text& id, const Text& chatTemplate) {
    // A forced kind is matched case-insensitively. Any unrecognised value falls through to
    // detection.
    if (auto forcedValue = platform::environment("JV_FORCE_KIND")) {
        const Text forced = text::lowercased(fromUtf8(*forcedValue));
        if (forced == u"base"_t) return ModelKind::base;
        if (forced == u"gemma"_t) return ModelKind::gemmaInstruct;
        if (forced == u"qwen"_t) return ModelKind::qwenInstruct;
        if (forced == u"llama"_t) return ModelKind::llamaInstruct;
    }
    const Text lid = text::lowercased(id);
    // Checked before the chat template, so an id containing "base", "-pt-" or "-pt." is a base
    // model whatever its template says.
    if (contains(lid, u"base") || contains(lid, u"-pt-") || contains(lid, u"-pt.")) return ModelKind::base;
    const Text tmpl = text::lowercased(chatTemplate);
    // Template markers are tried in a fixed order: Gemma, then Qwen, then Llama.
    if (contains(tmpl, u"<start_of_turn>")) return ModelKind::gemmaInstruct;
    if (contains(tmpl, u"<|im_start|>")) return ModelKind::qwenInstruct;
    if (contains(tmpl, u"<|start_header_id|>") || contains(tmpl, u"<|begin_of_text|>")) return ModelKind::llamaInstruct;
    // Name heuristics apply only when the template matched nothing. An instruct name from an
    // unknown family still falls back to base.
    const bool isInstruct = contains(lid, u"-it-") || contains(lid, u"-it.") || contains(lid, u"instruct") ||
                            contains(lid, u"-chat") || contains(lid, u".chat");
    if (isInstruct) {
        if (contains(lid, u"gemma")) return ModelKind::gemmaInstruct;
        if (contains(lid, u"qwen")) return ModelKind::qwenInstruct;
        if (contains(lid, u"llama")) return ModelKind::llamaInstruct;
    }
    return ModelKind::base;
}

// Each list is a function-local static, so the returned reference stays valid for the program's
// lifetime. For base models a blank line ends the decode.
const std::vector<Text>& CompletionEngine::stopTokens(ModelKind kind) {
    static const std::vector<Text> base = {u"\n\n"_t, u"<end>"_t};
    static const std::vector<Text> gemma = {u"<end_of_turn>"_t, u"end_of_turn"_t, u"<eos>"_t};
    static const std::vector<Text> qwen = {u"<|im_end|>"_t, u"|im_end|"_t, u"im_end"_t, u"<|endoftext|>"_t,
                                           u"endoftext"_t};
    static const std::vector<Text> llama = {u"<|eot_id|>"_t,      u"|eot_id|"_t,      u"eot_id"_t,
                                            u"<|end_of_text|>"_t, u"|end_of_text|"_t, u"end_of_text"_t};
    switch (kind) {
        case ModelKind::gemmaInstruct: return gemma;
        case ModelKind::qwenInstruct: return qwen;
        case ModelKind::llamaInstruct: return llama;
        case ModelKind::base: break;
    }
    return base;
}

// The language sentence is added only when languageName yields a name. The text ends in a space,
// so the length hint follows as a new sentence.
Text CompletionEngine::systemInstruction(int64_t maxWords, const std::optional<Text>& language) {
    Text instruction =
        u"Continue the user's own unfinished message as if you are them, typing the next words inline. You are "
        u"NOT an assistant: never answer, explain, summarise, or start a list, heading, or code block. Stay in the "
        u"same sentence and voice, same language as the user."_t;
    if (auto name = SuggestionFilters::languageName(language)) {
        instruction += u" Write only in "_t + *name + u". If you cannot continue confidently in "_t + *name +
                       u", output nothing."_t;
    }
    instruction +=
        u" Output only natural conversational prose. No HTML/XML tags, no markdown, no backtick code, no bare "
        u"numbers, no commentary, no quotes, no labels, no rewrites of what's already there. Never use em dashes or "
        u"en dashes; use commas, periods, or parentheses instead. "_t;
    return instruction + lengthHint(maxWords);
}

// Every instruct layout ends in an open model turn followed by the prefill, which the model then
// continues. Gemma carries the instruction inside the user turn, while Qwen and Llama give it a
// system turn and lead the user turn with kContinueLead.
Text CompletionEngine::buildPrompt(const Text& prefix, const Text& context, int64_t maxWords, ModelKind kind,
                                   const std::optional<Text>& language, const Text& writingInstructions,
                                   const std::optional<Text>& basePromptVariant) {
    const Text instruction = systemInstruction(maxWords, language);
    const Text prefill = prefillOf(prefix);
    const Text ctx = text::trimWhitespaceAndNewlines(context);
    switch (kind) {
        case ModelKind::gemmaInstruct:
            return u"<start_of_turn>user\n"_t + userTurn(instruction, ctx) +
                   u"<end_of_turn>\n<start_of_turn>model\n"_t + prefill;
        case ModelKind::qwenInstruct:
            return u"<|im_start|>system\n"_t + instruction + u"<|im_end|>\n<|im_start|>user\n"_t +
                   userTurn(kContinueLead, ctx) + u"<|im_end|>\n<|im_start|>assistant\n"_t + prefill;
        case ModelKind::llamaInstruct:
            return u"<|begin_of_text|><|start_header_id|>system<|end_header_id|>\n\n"_t + instruction +
                   u"<|eot_id|><|start_header_id|>user<|end_header_id|>\n\n"_t + userTurn(kContinueLead, ctx) +
                   u"<|eot_id|><|start_header_id|>assistant<|end_header_id|>\n\n"_t + prefill;
        case ModelKind::base: break;
    }
    return basePrompt(prefill, ctx, maxWords, language, writingInstructions, basePromptVariant);
}

// The split falls after the last ".", "!", "?" or line-feed cluster that is followed by white
// space. "Done. next" gives ("Done.", "next"). A mark at the very end does not count, so "Done."
// gives ("", "Done.").
std::pair<Text, Text> CompletionEngine::splitAtSentenceStart(const Text& text) {
    text::Graphemes graphemes(text);
    int32_t boundary = -1;
    for (int32_t index = 0; index < text.length();) {
        const int32_t next = graphemes.nextBoundary(index);
        // A mark carrying a combining character is another character, and CR LF is not a line feed.
        const bool mark = text::clusterIsOneOf(text, index, next, u".!?\n");
        // Overwritten on each match, so the last qualifying boundary wins.
        if (mark && next < text.length() && text::isWhitespace(text.char32At(next))) boundary = next;
        index = next;
    }
    if (boundary < 0) return {Text(), text};
    return {text::trimWhitespaceAndNewlines(Text(text, 0, boundary)),
            text::trimLeadingWhitespaceAndNewlines(Text(text, boundary))};
}

Text CompletionEngine::typingHeader() { return PromptMarkers::typingHeader(); }

}  // namespace jorvalen
