// The shortcodes the emoji completion knows, as code points; included by EmojiCompletionPolicy.cpp only.
#pragma once

namespace jorvalen::EmojiTable {

/// One shortcode and its emoji: one scalar, or a base and U+FE0F (`second` is 0 when unused).
struct Entry {
    const char* shortcode;
    char32_t first;
    char32_t second;
};

/// Unique lowercase ASCII shortcodes; the order carries no meaning, results are sorted.
inline constexpr Entry kShortcodes[] = {
    {"smile", 0x1F604, 0},
    {"grin", 0x1F601, 0},
    {"joy", 0x1F602, 0},
    {"rofl", 0x1F923, 0},
    {"wink", 0x1F609, 0},
    {"blush", 0x1F60A, 0},
    {"heart_eyes", 0x1F60D, 0},
    {"kissing", 0x1F618, 0},
    {"thinking", 0x1F914, 0},
    {"neutral_face", 0x1F610, 0},
    {"expressionless", 0x1F611, 0},
    {"no_mouth", 0x1F636, 0},
    {"rolling_eyes", 0x1F644, 0},
    {"smirk", 0x1F60F, 0},
    {"persevere", 0x1F623, 0},
    {"disappointed", 0x1F61E, 0},
    {"weary", 0x1F629, 0},
    {"tired_face", 0x1F62B, 0},
    {"sob", 0x1F62D, 0},
    {"scream", 0x1F631, 0},
    {"angry", 0x1F620, 0},
    {"rage", 0x1F621, 0},
    {"exploding_head", 0x1F92F, 0},
    {"cold_face", 0x1F976, 0},
    {"hot_face", 0x1F975, 0},
    {"partying_face", 0x1F973, 0},
    {"thumbsup", 0x1F44D, 0},
    {"thumbsdown", 0x1F44E, 0},
    {"ok_hand", 0x1F44C, 0},
    {"pray", 0x1F64F, 0},
    {"clap", 0x1F44F, 0},
    {"muscle", 0x1F4AA, 0},
    {"wave", 0x1F44B, 0},
    {"point_up", 0x261D, 0xFE0F},
    {"point_down", 0x1F447, 0},
    {"point_left", 0x1F448, 0},
    {"point_right", 0x1F449, 0},
    {"raised_hands", 0x1F64C, 0},
    {"handshake", 0x1F91D, 0},
    {"heart", 0x2764, 0xFE0F},
    {"broken_heart", 0x1F494, 0},
    {"two_hearts", 0x1F495, 0},
    {"sparkling_heart", 0x1F496, 0},
    {"heart_eyes_cat", 0x1F63B, 0},
    {"fire", 0x1F525, 0},
    {"star", 0x2B50, 0},
    {"sparkles", 0x2728, 0},
    {"tada", 0x1F389, 0},
    {"rocket", 0x1F680, 0},
    {"100", 0x1F4AF, 0},
    {"warning", 0x26A0, 0xFE0F},
    {"check", 0x2705, 0},
    {"x", 0x274C, 0},
    {"question", 0x2753, 0},
    {"exclamation", 0x2757, 0},
    {"bulb", 0x1F4A1, 0},
    {"lock", 0x1F512, 0},
    {"unlock", 0x1F513, 0},
    {"computer", 0x1F4BB, 0},
    {"phone", 0x1F4F1, 0},
    {"email", 0x1F4E7, 0},
    {"calendar", 0x1F4C5, 0},
    {"clock", 0x1F550, 0},
    {"hourglass", 0x23F3, 0},
    {"coffee", 0x2615, 0},
    {"beer", 0x1F37A, 0},
    {"wine", 0x1F377, 0},
    {"pizza", 0x1F355, 0},
    {"cake", 0x1F382, 0},
    {"birthday", 0x1F382, 0},
    {"dog", 0x1F436, 0},
    {"cat", 0x1F431, 0},
    {"fox", 0x1F98A, 0},
    {"panda", 0x1F43C, 0},
    {"unicorn", 0x1F984, 0},
    {"octopus", 0x1F419, 0},
    {"shrug", 0x1F937, 0},
    {"facepalm", 0x1F926, 0},
    {"raising_hand", 0x1F64B, 0},
    {"tipping_hand", 0x1F481, 0},
    {"ok_person", 0x1F646, 0},
    {"no_good", 0x1F645, 0},
    {"runner", 0x1F3C3, 0},
    {"dancer", 0x1F483, 0},
};

/// Person emoji that take a gender sign through U+200D. The dancer (U+1F483) is left out: it is
/// already the woman dancing, and Unicode has no sequence of it with a sign, so hosts would show
/// the sign as a second symbol beside it.
inline constexpr char32_t kGenderCapableBases[] = {
    0x1F3C3,  // runner
    0x1F646,  // ok_person
    0x1F645,  // no_good
    0x1F937,  // shrug
    0x1F926,  // facepalm
    0x1F481,  // tipping_hand
    0x1F64B,  // raising_hand
};

}  // namespace jorvalen::EmojiTable
