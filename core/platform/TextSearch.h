// Substring search in linear time, exact or caseless, and the quick tests before it.
#pragma once

#include <algorithm>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "platform/TextTypes.h"

namespace jorvalen::text {

/// A needle prepared once for linear (Knuth-Morris-Pratt) searches: host texts are unbounded and
/// a plain search is O(n*m) on repetitive input. Exact by code unit, or caseless by simple case
/// folding (which keeps each scalar's length, so match offsets are those of the haystack).
class Searcher {
  public:
    explicit Searcher(const Text& needle, bool caseless = false);

    /// The first occurrence that starts in [from, startLimit), or none. An empty needle matches
    /// at `from` when `from` lies inside the text or at its end.
    std::optional<TextRange> find(const Text& haystack, int32_t from = 0,
                                  int32_t startLimit = std::numeric_limits<int32_t>::max()) const;

    /// Calls `visit(range)` for each occurrence, left to right and overlapping ones included,
    /// until it returns true; returns whether one did. An empty needle is visited once, at 0.
    template <typename Visit>
    bool anyOccurrence(const Text& haystack, Visit visit) const {
        return scan(
            haystack, 0, std::numeric_limits<int32_t>::max(),
            [](void* context, TextRange found) { return (*static_cast<Visit*>(context))(found); }, &visit);
    }

  private:
    using Visitor = bool (*)(void* context, TextRange found);
    bool scan(const Text& haystack, int32_t from, int32_t startLimit, Visitor visit, void* context) const;

    Text needle_;  // simply folded when caseless
    std::vector<int32_t> failure_;
    bool caseless_;
};

/// A haystack searched for many needles, summed up once so that most needles that do not occur in
/// it are told apart without a search: a bit per hashed run of 4 code units. `mayContain` is false
/// only when the needle (by code unit) certainly does not occur; true for needles shorter than 4
/// units. The summary is at most 8 KB whatever the haystack's length.
class SubstringFilter {
  public:
    explicit SubstringFilter(const Text& haystack);
    bool mayContain(const Text& needle) const;

  private:
    std::vector<uint64_t> bits_;
    uint32_t shift_ = 0;  // a gram's hash keeps its top (64 - shift_) bits
};

/// A quick first test of runs of a text against a fixed set of words: a run whose length or first
/// code unit no word of the set has is certainly none of them, and need not be hashed.
class WordShapes {
  public:
    void add(const Text& word) {
        lengths_.set(lengthBit(word.length()));
        if (!word.isEmpty()) firstUnits_.set(word.charAt(0) % kFirstUnitBits);
    }
    /// False only when the non-empty run [start, start + length) of `text` is certainly no word added.
    bool mayBeOne(const Text& text, TextRange run) const {
        return lengths_.test(lengthBit(run.length)) &&
               firstUnits_.test(text.charAt(run.start) % kFirstUnitBits);
    }

  private:
    static constexpr int32_t kLengthBits = 64;  // the last bit stands for every longer length
    static constexpr int32_t kFirstUnitBits = 256;
    static size_t lengthBit(int32_t length) { return static_cast<size_t>(std::min(length, kLengthBits - 1)); }
    std::bitset<kLengthBits> lengths_;
    std::bitset<kFirstUnitBits> firstUnits_;
};

/// Exact search by code unit: the first occurrence of `needle` at or after `from`, or none.
std::optional<TextRange> find(const Text& haystack, const Text& needle, int32_t from = 0);
/// Case-insensitive search (simple case folding, so offsets are those of `haystack`).
std::optional<TextRange> findCaseless(const Text& haystack, const Text& needle, int32_t from = 0);
bool containsCaseless(const Text& haystack, const Text& needle);
bool equalsCaseless(const Text& a, const Text& b);
/// Canonical-equivalence equality (NFC on both sides).
bool canonicallyEqual(const Text& a, const Text& b);
/// Character-wise (cluster) prefix and suffix tests, canonical equivalence.
bool hasPrefix(const Text& text, const Text& prefix);
bool hasSuffix(const Text& text, const Text& suffix);

}  // namespace jorvalen::text
