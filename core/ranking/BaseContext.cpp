/*
 * Builds the context block for a base model's prompt from optional sections. The layout, labeled
 * or not, is read from the environment once per process. Both `compose` overloads share one body;
 * the shorter one supplies the process's layout.
 */
#include "ranking/BaseContext.h"

#include <vector>

#include "platform/Environment.h"

namespace jorvalen::BaseContext {
namespace {

// Only the exact value selects the older unlabeled layout; anything else keeps the labels.
platform::ReadOnce<bool> labeledLayout([] {
    const auto value = platform::environment("JV_CONTEXT_LAYOUT");
    // An unset variable also gives the labeled layout.
    return !(value && *value == "current");
});

// Sections and their labels are set apart by one empty line.
Text sectionSeparator() {
    return u"\n\n"_t;
}

bool isPresent(const std::optional<Text>& section) {
    return section && !section->isEmpty();
}

}  // namespace

bool labeled() {
    return labeledLayout.get();
}

const Text& conversationLabel() {
    static const Text label = u"Conversation on screen:"_t;
    return label;
}

const Text& copiedLabel() {
    static const Text label = u"Text I copied:"_t;
    return label;
}

Text compose(const std::optional<Text>& conversation, const std::optional<Text>& copied,
             const std::optional<Text>& priming, const Text& afterCursor, bool labeled) {
    std::vector<Text> sections;
    if (isPresent(conversation)) {
        // The unlabeled layout keeps the conversation text but drops its label.
        sections.push_back(labeled ? conversationLabel() + sectionSeparator() + *conversation
                                   : *conversation);
    }
    // Copied text appears only in the labeled layout; unlabeled, it is dropped entirely.
    if (labeled && isPresent(copied)) sections.push_back(copiedLabel() + sectionSeparator() + *copied);
    if (isPresent(priming)) sections.push_back(*priming);
    // Blankness is judged on the trimmed text, but the untrimmed `afterCursor` is what gets
    // appended.
    if (!text::trimWhitespaceAndNewlines(afterCursor).isEmpty()) {
        sections.push_back(u"After the cursor: "_t + afterCursor);
    }
    return text::join(sections, sectionSeparator());
}

Text compose(const std::optional<Text>& conversation, const std::optional<Text>& copied,
             const std::optional<Text>& priming, const Text& afterCursor) {
    return compose(conversation, copied, priming, afterCursor, labeled());
}

}  // namespace jorvalen::BaseContext
