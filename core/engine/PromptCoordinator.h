// Assembles one prompt from up to eight named sections within a token budget: sections are admitted
// by priority, shortened or left out when they do not fit, and written in a fixed reading order.
// Token counts are estimated from character counts.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/Text.h"

namespace jorvalen {

/// Confined to one thread (the front end's main thread); nothing in it locks.
class PromptCoordinator {
  public:
    /// The budget of every build.
    struct Limits {
        int64_t totalTokenBudget = 1800;  ///< prompt and answer together
        int64_t generationReserve = 256;  ///< kept free for the answer
    };

    /// The sections, in declaration order.
    enum class Section {
        system,
        generalInfo,
        customInstructions,
        screenshot,
        pasteboard,
        previousUserInputs,
        afterCursor,
        userPrompt
    };

    /// What a caller offers for one section.
    struct SectionDraft {
        Section section;
        Text body;
        /// 0: left out when it does not fit whole; 1 or more: may be shortened, needs this much room.
        int64_t minTokens = 0;
        /// Carried with the draft; the build does not consult it.
        int64_t maxTokens = std::numeric_limits<int64_t>::max();
    };

    /// The result of a build.
    struct Built {
        Text prompt;                            ///< admitted texts in writing order, joined by "\n\n"
        int64_t approxPromptTokens = 0;         ///< the estimate of `prompt`
        int64_t remainingGenerationTokens = 0;  ///< total budget minus the estimate, at least 0
        std::vector<Section> includedSections;  ///< in admission order
    };

    /// The process-wide instance, created at first use.
    static PromptCoordinator& shared();

    /// The budget used by `build`; replace it between builds.
    Limits limits;

    /// The prompt for `sections` (any order; drafts for one section are merged). Never fails. Counts
    /// that would leave the 64-bit range saturate.
    Built build(const std::vector<SectionDraft>& sections) const;

    /// Characters divided by 4, rounded up; 0 for "".
    static int64_t approxTokens(const Text& text);

    /// The case name ("system", "generalInfo" ...).
    static std::u16string_view rawValue(Section section);
    /// The section whose case name is exactly `raw`; none for any other text.
    static std::optional<Section> sectionFromRawValue(const Text& raw);
    /// Higher is admitted first.
    static int64_t priority(Section section);
    /// All sections in declaration order.
    static const std::vector<Section>& allSections();

  private:
    static Text truncate(const Text& text, int64_t tokens);
};

}  // namespace jorvalen
