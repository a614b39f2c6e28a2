#include "engine/PromptCoordinator.h"

namespace jorvalen {
PromptCoordinator& PromptCoordinator::shared() { static PromptCoordinator instance; return instance; }
PromptCoordinator::Built PromptCoordinator::build(const std::vector<SectionDraft>&) const { return {}; }
int64_t PromptCoordinator::approxTokens(const Text&) { return 0; }
std::u16string_view PromptCoordinator::rawValue(Section) { return u""; }
std::optional<PromptCoordinator::Section> PromptCoordinator::sectionFromRawValue(const Text&) { return std::nullopt; }
int64_t PromptCoordinator::priority(Section) { return 0; }
const std::vector<PromptCoordinator::Section>& PromptCoordinator::allSections() { static const std::vector<Section> all; return all; }
Text PromptCoordinator::truncate(const Text& text, int64_t) { return text; }
}  // namespace jorvalen
