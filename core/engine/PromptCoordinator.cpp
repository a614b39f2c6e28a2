/*
 * Builds one prompt from section drafts in three passes: drafts for the same section are merged,
 * then admitted in a fixed priority order against the budget left after the generation reserve,
 * and finally written in a separate reading order joined by blank lines. A section is admitted
 * whole when it fits, shortened from its front when it carries a minimum, and otherwise dropped.
 * Token counts are estimates at four characters per token. All budget arithmetic saturates at the
 * 64-bit limits. Name and priority lookups index one table by the enumeration's value.
 */
#include "engine/PromptCoordinator.h"

#include <algorithm>
#include <array>

namespace jorvalen {
namespace {

using Section = PromptCoordinator::Section;
using SectionDraft = PromptCoordinator::SectionDraft;

// Must equal the number of Section cases: every per-section table and array here is sized by it
// and indexed through indexOf.
constexpr size_t kSectionCount = 8;
// A token is estimated as four characters.
constexpr int64_t kCharactersPerToken = 4;
// A first line this short that ends in ":" is a heading and survives shortening.
constexpr int64_t kMaxLabelCharacters = 39;

// Each section's name and priority, in declaration order (the enumeration's values index it).
struct SectionInfo {
    Section section;
    std::u16string_view raw;
    int64_t priority;
};
// Rows must stay in declaration order, because rawValue and priority index this table by the
// enumeration's value; a reordered row would answer for another section.
constexpr std::array<SectionInfo, kSectionCount> kSections = {{
    {Section::system, u"system", 90},
    {Section::generalInfo, u"generalInfo", 50},
    {Section::customInstructions, u"customInstructions", 60},
    {Section::screenshot, u"screenshot", 20},
    {Section::pasteboard, u"pasteboard", 30},
    {Section::previousUserInputs, u"previousUserInputs", 40},
    {Section::afterCursor, u"afterCursor", 70},
    {Section::userPrompt, u"userPrompt", 100},
}};

// Follows the priorities in kSections from highest to lowest (100, 90, 70, 60, 50, 40, 30, 20).
// build walks this list and never calls priority(), so changing a priority in the table changes
// admission only if this list is reordered to match.
constexpr std::array<Section, kSectionCount> kAdmissionOrder = {
    Section::userPrompt,         Section::system,      Section::afterCursor,
    Section::customInstructions, Section::generalInfo, Section::previousUserInputs,
    Section::pasteboard,         Section::screenshot,
};
// Independent of admission order: the user's prompt always comes last and the text after the
// cursor just before it, whatever was admitted first.
constexpr std::array<Section, kSectionCount> kWritingOrder = {
    Section::system,     Section::customInstructions, Section::generalInfo, Section::previousUserInputs,
    Section::pasteboard, Section::screenshot,         Section::afterCursor, Section::userPrompt,
};

// Budgets, reserves and minimums come from callers and may sit near the 64-bit limits: sums and
// differences stop at the limits instead of wrapping.
int64_t saturatingAdd(int64_t a, int64_t b) {
    int64_t out = 0;
    if (!__builtin_add_overflow(a, b, &out)) return out;
    // Adding a positive b can only overflow upward, and adding a negative one only downward.
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}
int64_t saturatingSubtract(int64_t a, int64_t b) {
    int64_t out = 0;
    if (!__builtin_sub_overflow(a, b, &out)) return out;
    // Subtracting a negative b overflows upward, and subtracting a positive one overflows
    // downward.
    return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}
int64_t saturatingMultiply(int64_t a, int64_t b) {
    int64_t out = 0;
    if (!__builtin_mul_overflow(a, b, &out)) return out;
    // The true product is negative exactly when one operand is negative, which decides the limit
    // it stops at.
    return (a < 0) != (b < 0) ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

size_t indexOf(Section section) {
    return static_cast<size_t>(section);
}

// The two line feeds between sections.
constexpr int64_t kSeparatorCharacters = 2;

// Rounds up: 0 characters give 0 tokens, 1 to 4 give 1, and 5 give 2.
int64_t tokensFor(int64_t characters) {
    return (characters + kCharactersPerToken - 1) / kCharactersPerToken;
}

// An admitted section's text and its length in characters.
struct Admitted {
    Text body;
    int64_t characters;
};

// Offset of the first character that is a line feed of its own (a CR LF pair is not one).
std::optional<int32_t> firstLineFeed(const Text& text) {
    // Skips each line feed that completes a CR LF pair. In "A:\r\nB\nC" the line feed at 3 follows
    // a carriage return, so the search resumes and returns 5.
    for (int32_t from = 0;;) {
        const std::optional<TextRange> found = text::find(text, u"\n"_t, from);
        if (!found) return std::nullopt;
        if (found->start == 0 || text.charAt(found->start - 1) != u'\r') return found->start;
        from = found->end();
    }
}

}  // namespace

PromptCoordinator& PromptCoordinator::shared() {
    static PromptCoordinator instance;
    return instance;
}

int64_t PromptCoordinator::approxTokens(const Text& text) {
    return tokensFor(text::graphemeCount(text));
}

std::u16string_view PromptCoordinator::rawValue(Section section) {
    return kSections[indexOf(section)].raw;
}

std::optional<Section> PromptCoordinator::sectionFromRawValue(const Text& raw) {
    for (const SectionInfo& info : kSections) {
        // Linear search over the table's names; text that matches no name yields none.
        if (raw == Text(false, info.raw.data(), static_cast<int32_t>(info.raw.size()))) return info.section;
    }
    return std::nullopt;
}

int64_t PromptCoordinator::priority(Section section) {
    return kSections[indexOf(section)].priority;
}

const std::vector<Section>& PromptCoordinator::allSections() {
    // Built once, on first call, from kSections, so it follows declaration order.
    static const std::vector<Section> all = [] {
        std::vector<Section> sections;
        for (const SectionInfo& info : kSections) sections.push_back(info.section);
        return sections;
    }();
    return all;
}

// Keeps the end of the text, not its start, and keeps a short heading line in front of that end.
// Example: "Notes:\nabcdefghij" with 2 tokens gives an allowance of 8 characters; the 6-character
// label leaves room 8 - 6 - 1 = 1, so the result is "Notes:\nj".
Text PromptCoordinator::truncate(const Text& text, int64_t tokens) {
    const int64_t allowance = std::max<int64_t>(0, saturatingMultiply(tokens, kCharactersPerToken));
    if (text::graphemeCount(text) <= allowance) return text;
    const std::optional<int32_t> lineFeed = firstLineFeed(text);
    // With no lone line feed there is no heading, and only the last `allowance` characters
    // survive.
    if (!lineFeed) return text::suffixGraphemes(text, allowance);

    const Text label(text, 0, *lineFeed);
    const Text rest(text, *lineFeed + 1);
    const int64_t labelCharacters = text::graphemeCount(label);
    if (!label.endsWith(u":"_t) || labelCharacters > kMaxLabelCharacters)
        return text::suffixGraphemes(text, allowance);

    // The 1 is the line feed that rejoins label and rest. When no room is left, the label alone is
    // returned, even if it is longer than the allowance.
    const int64_t room = std::max<int64_t>(0, allowance - labelCharacters - 1);
    if (room == 0) return label;
    if (room < text::graphemeCount(rest)) return label + u"\n"_t + text::suffixGraphemes(rest, room);
    return text;
}

PromptCoordinator::Built PromptCoordinator::build(const std::vector<SectionDraft>& sections) const {
    // Merge the drafts of each section.
    std::array<std::optional<SectionDraft>, kSectionCount> merged;
    // An empty draft never replaces a non-empty one, but a non-empty draft replaces an empty one
    // kept earlier. Two non-empty drafts are joined by a single line feed in input order and keep
    // the larger minimum.
    for (const SectionDraft& draft : sections) {
        std::optional<SectionDraft>& kept = merged[indexOf(draft.section)];
        if (!kept) {
            kept = draft;
        } else if (draft.body.isEmpty()) {
            continue;
        } else if (kept->body.isEmpty()) {
            kept = draft;
        } else {
            kept->body.append(u'\n').append(draft.body);
            kept->minTokens = std::max(kept->minTokens, draft.minTokens);
            kept->maxTokens = std::numeric_limits<int64_t>::max();
        }
    }

    // Admit by priority.
    const int64_t budget =
        std::max<int64_t>(0, saturatingSubtract(limits.totalTokenBudget, limits.generationReserve));
    // With the default limits the budget is 1800 - 256 = 1544 tokens.
    int64_t used = 0;
    std::array<std::optional<Admitted>, kSectionCount> admitted;
    Built built;
    for (const Section section : kAdmissionOrder) {
        const std::optional<SectionDraft>& draft = merged[indexOf(section)];
        if (!draft || draft->body.isEmpty()) continue;
        const int64_t characters = text::graphemeCount(draft->body);
        const int64_t cost = tokensFor(characters);
        // Whole admission needs room for the larger of cost and minimum, but only the cost is
        // charged. Example: with 1500 tokens used, a 200-character draft costs 50, which does not
        // fit. With a minimum of 10 it is shortened to max(10, 44) = 44 tokens (176 characters),
        // and used reaches 1544.
        if (saturatingAdd(used, std::max(cost, draft->minTokens)) <= budget) {
            admitted[indexOf(section)] = Admitted{draft->body, characters};
            used = saturatingAdd(used, cost);
        } else if (draft->minTokens >= 1 && saturatingAdd(used, draft->minTokens) <= budget) {
            // Charged by the shortened text's own length, since truncate may keep a heading beyond
            // the requested allowance.
            Text shortened = truncate(draft->body, std::max(draft->minTokens, budget - used));
            const int64_t shortenedCharacters = text::graphemeCount(shortened);
            used = saturatingAdd(used, tokensFor(shortenedCharacters));
            admitted[indexOf(section)] = Admitted{std::move(shortened), shortenedCharacters};
        } else {
            continue;
        }
        // Recorded in admission order, not in writing order.
        built.includedSections.push_back(section);
    }

    // Write in reading order. The prompt's characters are its sections' and the separators', less
    // one where a section ending in a carriage return forms one character with the line feed after it.
    int64_t characters = 0;
    bool first = true;
    for (const Section section : kWritingOrder) {
        const std::optional<Admitted>& part = admitted[indexOf(section)];
        if (!part) continue;
        if (!first) {
            characters += kSeparatorCharacters;
            // The prompt's grapheme count merges CR LF into one character. "a\r" + "\n\n" + "b"
            // counts 2 + 2 + 1 - 1 = 4: a, CR LF, LF, b.
            if (built.prompt.endsWith(u"\r"_t)) --characters;
            built.prompt.append(u"\n\n"_t);
        }
        built.prompt.append(part->body);
        characters += part->characters;
        first = false;
    }
    // Re-estimated over the whole prompt, so the result can differ from `used`. Two 5-character
    // sections charge 2 + 2 = 4 tokens, but the 12-character prompt estimates 3.
    built.approxPromptTokens = tokensFor(characters);
    // Subtracts from the total budget, not from the reserve: a 1544-token prompt under the default
    // 1800 leaves 256.
    built.remainingGenerationTokens =
        std::max<int64_t>(0, saturatingSubtract(limits.totalTokenBudget, built.approxPromptTokens));
    return built;
}

}  // namespace jorvalen
