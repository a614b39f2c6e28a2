// The small values the settings store and announce: the suggestion length, a keyboard shortcut
// with its JSON form, and the library's notification names.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Text.h"

namespace jorvalen {

/// How long a suggestion may be. (`short_` and `long_` carry a trailing underscore only because
/// their plain names are C++ keywords; their raw values are "short" and "long".)
enum class CompletionLength { short_, medium, long_ };

/// The functions of `CompletionLength`.
struct CompletionLengths {
    /// `short_`, `medium`, `long_`, in that order.
    static const std::array<CompletionLength, 3>& allCases();
    /// The case whose raw value equals `raw` exactly (case-sensitive, untrimmed), or none.
    static std::optional<CompletionLength> fromRawValue(const Text& raw);
    /// "short", "medium" or "long"; also the case's id.
    static Text rawValue(CompletionLength length);
    /// "Short (up to 3 words)", "Medium (up to 4 words)", "Long (up to 5 words)".
    static Text label(CompletionLength length);
    /// 3, 4 or 5.
    static std::int64_t maxWords(CompletionLength length);
    /// 24, 32 or 40.
    static std::int64_t maxTokens(CompletionLength length);
};

/// One keyboard shortcut: a virtual key code and the modifier bits that must be held. What the bits
/// mean is the business of whoever records and matches keys.
struct KeyBinding {
    /// The key code that binds no key.
    static constexpr std::uint16_t kUnboundKeyCode = 0xFFFF;

    std::uint16_t keyCode = kUnboundKeyCode;
    std::uint64_t modifiers = 0;

    /// The binding of no key: key code 0xFFFF, no modifiers.
    static const KeyBinding& unbound();
    /// True when the key code is 0xFFFF, whatever the modifiers.
    bool isUnbound() const { return keyCode == kUnboundKeyCode; }
    bool operator==(const KeyBinding&) const = default;

    /// {"keyCode":..., "modifiers":...}, "keyCode" first.
    std::string toJson() const;
    /// Reads the JSON object of `toJson`, its keys in either order, further keys ignored. Both keys
    /// must hold integers (no fraction) that fit their fields; otherwise none, and `error` (when
    /// given) says why.
    static std::optional<KeyBinding> fromJson(std::string_view json, std::string* error = nullptr);
};

/// The library's in-process notification names. Only `jvShortcutBindingsChanged` is posted (by
/// the accept-full and accept-word binding writers); the others are declared for a front end.
struct SettingsNotifications {
    /// "jv.menubarVisibilityChanged"
    static const std::string& jvMenubarVisibilityChanged();
    /// "jv.dockVisibilityChanged"
    static const std::string& jvDockVisibilityChanged();
    /// "jv.engineStateChanged"
    static const std::string& jvEngineStateChanged();
    /// "jv.overlayStateChanged"
    static const std::string& jvOverlayStateChanged();
    /// "jv.shortcutBindingsChanged"
    static const std::string& jvShortcutBindingsChanged();
};

}  // namespace jorvalen
