/*
 * Supplies the typing header from JV_TYPING_HEADER when set, else a fixed line, and caches it
 * through a read-once holder that recomputes after test pins.
 */
#include "generation/PromptMarkers.h"

#include "platform/Environment.h"

namespace jorvalen::PromptMarkers {
namespace {

Text readTypingHeader() {
    if (auto value = platform::environment("JV_TYPING_HEADER")) return text::fromUtf8(*value);
    return u"The part of my writing I am currently typing:"_t;
}

}  // namespace

Text typingHeader() {
    static platform::ReadOnce<Text> setting(readTypingHeader);
    return setting.get();
}

}  // namespace jorvalen::PromptMarkers
