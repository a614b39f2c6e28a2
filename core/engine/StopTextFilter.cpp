#include "engine/StopTextFilter.h"

#include <algorithm>
#include <exception>
#include <optional>

#include "engine/CompletionEngine.h"
#include "filters/SuggestionFilters.h"
#include "filters/WordHelpers.h"

namespace jorvalen {
namespace {

// Starts of the last `count` characters of `text`, nearest first: starts[k - 1] begins the last k.
void lastCharacterStarts(const Text& text, int64_t count, std::vector<int32_t>& starts) {
    starts.clear();
    text::Graphemes graphemes(text);
    int32_t at = text.length();
    while (static_cast<int64_t>(starts.size()) < count && at > 0) {
        at = graphemes.previousBoundary(at);
        starts.push_back(at);
    }
}

// Offset of the last white-space character of `text`, or none.
std::optional<int32_t> lastWhitespace(const Text& text) {
    text::Graphemes graphemes(text);
    for (int32_t at = text.length(); at > 0;) {
        at = graphemes.previousBoundary(at);
        if (text::isWhitespace(text.char32At(at))) return at;
    }
    return std::nullopt;
}

}  // namespace

StopTextFilter::StopTextFilter(const std::vector<Text>& stops) {
    auto add = [&](const Text& stop) {
        if (stop.isEmpty()) return;
        stops_.push_back(text::lowercased(stop));
        stopCharacters_.push_back(text::graphemeCount(stops_.back()));
        searchers_.emplace_back(stops_.back(), /*caseless=*/true);
        longestPending_ = std::max(longestPending_, stopCharacters_.back() - 1);
    };
    for (const Text& stop : stops) add(stop);
    for (const Text& marker : SuggestionFilters::literalControlMarkers()) add(marker);
}

StopTextFilter::Push StopTextFilter::push(const Text& piece) {
    if (stopped_) return {Text(), true};
    buffer_.append(piece);

    // The earliest stop string; the first in order among those starting there.
    std::optional<int32_t> stopAt;
    for (const text::Searcher& searcher : searchers_) {
        if (auto found = searcher.find(buffer_, 0, stopAt.value_or(buffer_.length() + 1))) stopAt = found->start;
    }
    if (stopAt) {
        Text visible(buffer_, 0, *stopAt);
        buffer_.remove();
        stopped_ = true;
        return {SuggestionFilters::scrubControlTokens(visible), true};
    }

    const int64_t pending = pendingSuffixLength(text::lowercased(buffer_));
    std::vector<int32_t>& starts = starts_;
    lastCharacterStarts(buffer_, pending, starts);
    int32_t split = pending == 0 ? buffer_.length() : starts.back();
    if (static_cast<int64_t>(starts.size()) < pending) split = 0;  // lowercasing lengthened the text
    // Half a surrogate pair waits for its other half.
    split = std::min(split, text::lengthBeforeUnfinishedPair(buffer_));
    if (split == 0) return {Text(), false};

    Text visible(buffer_, 0, split);
    buffer_.remove(0, split);
    return {SuggestionFilters::scrubControlTokens(visible), false};
}

int64_t StopTextFilter::pendingSuffixLength(const Text& lower) const {
    std::vector<int32_t>& starts = starts_;
    lastCharacterStarts(lower, longestPending_, starts);
    const int64_t available = static_cast<int64_t>(starts.size());
    int64_t best = 0;
    for (size_t i = 0; i < stops_.size(); ++i) {
        const Text& stop = stops_[i];
        const int64_t maxLength = std::min(stopCharacters_[i] - 1, available);
        // Shorter tails than the best so far cannot raise it.
        for (int64_t length = maxLength; length > best; --length) {
            const int32_t start = starts[static_cast<size_t>(length - 1)];
            const int32_t units = lower.length() - start;
            if (units <= stop.length() && lower.charAt(start) == stop.charAt(0) &&
                stop.compare(0, units, lower, start, units) == 0) {
                best = length;
                break;
            }
        }
    }
    return best;
}

Text StopTextFilter::finish() {
    if (stopped_) return Text();
    Text tail = std::move(buffer_);
    buffer_.remove();
    // The stream has ended, so a held tail can no longer become a stop string: show it, unless it is
    // the unfinished start of a control marker or half a character.
    tail.truncate(text::lengthBeforeUnfinishedPair(tail));
    if (tail.isEmpty() || SuggestionFilters::isDanglingControlTokenPrefix(tail)) return Text();
    return SuggestionFilters::scrubControlTokens(tail);
}

void streamSuggestion(InferenceBackend& backend, const StreamingRequest& request, const TokenCallback& onToken,
                      std::stop_token stop) {
    StopTextFilter stopFilter(request.stops);
    WordHelpers::GrowingText collected;
    bool cutAtBudget = false;
    try {
        TextStream stream = backend.stream(request.prompt, request.maxTokens, request.stops);
        while (std::optional<Text> piece = stream.next(stop)) {
            if (stop.stop_requested()) return;
            const StopTextFilter::Push result = stopFilter.push(*piece);
            if (!result.visible.isEmpty()) {
                collected.append(result.visible);
                onToken(collected.text(), false);
            }
            if (request.maxWords > 0 && collected.completedWords() >= request.maxWords) break;
            if (request.maxCharBudget > 0 && collected.characters() >= request.maxCharBudget) {
                const Text& all = collected.text();
                const std::optional<int32_t> boundary = lastWhitespace(all);
                WordHelpers::GrowingText cut;
                cut.append(Text(all, 0, boundary.value_or(0)));
                collected = std::move(cut);
                cutAtBudget = true;
                break;
            }
            if (result.didStop) break;
        }
    } catch (const std::exception&) {
        return;  // a failed stream ends the request quietly; the caller keeps what it was shown
    }
    if (stop.stop_requested()) return;

    // A tail held back after the budget cut belonged after the cut, so it is not shown; nor does a
    // final suggestion end in a held line break or blank.
    const Text tail = stopFilter.finish();
    if (!cutAtBudget && !text::trimWhitespaceAndNewlines(tail).isEmpty()) collected.append(tail);
    onToken(collected.text(), true);
}

}  // namespace jorvalen
