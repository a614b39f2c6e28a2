// Trimming, splitting, runs of clusters of one class, views and joins.
#pragma once

#include <algorithm>
#include <cstddef>
#include <limits>
#include <vector>

#include "platform/TextGraphemes.h"
#include "platform/TextSearch.h"
#include "platform/TextTypes.h"

namespace jorvalen::text {

Text trimWhitespaceAndNewlines(const Text& text);
Text trimSpacesAndTabs(const Text& text);
/// What `trimSpacesAndTabs` keeps, as a range, without copying.
TextRange spacesAndTabsTrimmedRange(const Text& text);
Text trimPunctuation(const Text& text);
Text trimLeadingWhitespaceAndNewlines(const Text& text);
Text trimTrailingWhitespaceAndNewlines(const Text& text);

/// Offset just after the leading characters of `text` that are exactly the ASCII unit `unit`; a
/// blank that a combining mark joins is another character and ends the run.
int32_t leadingRunEnd(const Text& text, char16_t unit);

/// Pieces between whitespace clusters, empty pieces dropped.
std::vector<Text> splitAtWhitespace(const Text& text);
/// Pieces between line feeds, empty pieces dropped. A CR LF pair is one character and no line feed.
std::vector<Text> splitAtLineFeeds(const Text& text);
/// Ranges of the first `limit` maximal runs of clusters whose first scalar passes `keep`; the
/// walk stops once it has them.
template <typename Keep>
std::vector<TextRange> runRanges(const Text& text, Keep keep,
                                 size_t limit = std::numeric_limits<size_t>::max());

/// Calls `visit(range)` for each maximal run of clusters whose first scalar passes `keep`, in
/// reading order, without collecting them; the walk stops when `visit` returns false.
template <typename Keep, typename Visit>
void forEachRunRange(const Text& text, Keep keep, Visit visit);

/// Ranges of the last `limit` maximal runs of clusters whose first scalar passes `keep`, in
/// reading order; the walk goes backwards from the end and stops once it has them.
template <typename Keep>
std::vector<TextRange> lastRunRanges(const Text& text, Keep keep, size_t limit);

/// Maximal runs of clusters whose first scalar passes `keep`.
template <typename Keep>
std::vector<Text> runsOf(const Text& text, Keep keep);

/// A read-only view of `range` inside `text`, sharing its buffer (no copy): for looking a piece up
/// in a set of texts without allocating. `text` must outlive it and stay unchanged.
inline Text viewOf(const Text& text, TextRange range) {
    return Text(false, text.getBuffer() + range.start, range.length);
}

/// A copy with a buffer of its own. A plain copy of a long text shares its buffer and counts the
/// sharers inside ICU, where the thread checker cannot see them; a text kept for other threads
/// (a cache's key, a value handed across) is copied this way.
inline Text unsharedCopy(const Text& text) {
    return Text(text.getBuffer(), text.length());
}

/// Whether `run` occurs in `text` as a whole run: starting and ending on cluster boundaries, with no
/// cluster whose first scalar passes `keep` directly before or after it. "" never occurs.
template <typename Keep>
bool containsWholeRun(const Text& text, const Text& run, Keep keep);

/// The last maximal run of clusters whose first scalar passes `keep` ("" when none does).
template <typename Keep>
Text lastRunOf(const Text& text, Keep keep);

/// Joins texts with a separator.
Text join(const std::vector<Text>& pieces, const Text& separator);

template <typename Keep, typename Visit>
void forEachRunRange(const Text& text, Keep keep, Visit visit) {
    Graphemes g(text);
    const char16_t* buffer = text.getBuffer();
    const int32_t n = text.length();
    int32_t runStart = -1;
    for (int32_t at = 0; at < n;) {
        const int32_t next = detail::nextClusterStart(g, buffer, n, at);
        if (keep(detail::scalarIn(buffer, n, at))) {
            if (runStart < 0) runStart = at;
        } else if (runStart >= 0) {
            if (!visit(TextRange{runStart, at - runStart})) return;
            runStart = -1;
        }
        at = next;
    }
    if (runStart >= 0) visit(TextRange{runStart, n - runStart});
}

template <typename Keep>
std::vector<TextRange> runRanges(const Text& text, Keep keep, size_t limit) {
    std::vector<TextRange> runs;
    if (limit == 0) return runs;
    forEachRunRange(text, keep, [&](TextRange r) {
        runs.push_back(r);
        return runs.size() < limit;
    });
    return runs;
}

template <typename Keep>
std::vector<TextRange> lastRunRanges(const Text& text, Keep keep, size_t limit) {
    std::vector<TextRange> runs;
    Graphemes g(text);
    const char16_t* buffer = text.getBuffer();
    const int32_t n = text.length();
    int32_t runEnd = -1;
    for (int32_t end = n; end > 0 && runs.size() < limit;) {
        const int32_t start = detail::previousClusterStart(g, buffer, end);
        if (keep(detail::scalarIn(buffer, n, start))) {
            if (runEnd < 0) runEnd = end;
        } else if (runEnd >= 0) {
            runs.push_back({end, runEnd - end});
            runEnd = -1;
        }
        end = start;
    }
    if (runEnd >= 0 && runs.size() < limit) runs.push_back({0, runEnd});
    std::reverse(runs.begin(), runs.end());
    return runs;
}

template <typename Keep>
std::vector<Text> runsOf(const Text& text, Keep keep) {
    const std::vector<TextRange> ranges = runRanges(text, keep);
    std::vector<Text> runs;
    runs.reserve(ranges.size());  // a long text has many runs: never move them while growing
    for (const TextRange& r : ranges) runs.emplace_back(text, r.start, r.length);
    return runs;
}

template <typename Keep>
bool containsWholeRun(const Text& text, const Text& run, Keep keep) {
    if (run.isEmpty()) return false;
    Graphemes g(text);
    return Searcher(run).anyOccurrence(text, [&](TextRange found) {
        const int32_t at = found.start;
        const int32_t end = found.end();
        if (!g.isBoundary(at) || !g.isBoundary(end)) return false;
        if (at > 0 && keep(text.char32At(g.previousBoundary(at)))) return false;
        return end >= text.length() || !keep(text.char32At(end));
    });
}

template <typename Keep>
Text lastRunOf(const Text& text, Keep keep) {
    const std::vector<TextRange> last = lastRunRanges(text, keep, 1);
    return last.empty() ? Text() : Text(text, last[0].start, last[0].length);
}

}  // namespace jorvalen::text
