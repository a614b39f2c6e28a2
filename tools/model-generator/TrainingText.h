// The text the test model learns its bigrams from, and how it splits into the model's pieces.
// Words are separated by single spaces; punctuation only ends a word, so the model's tokenizer
// splits the text exactly as `textPieces` does.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace jorvalen::TestModel {

inline constexpr std::string_view trainingText =
    "I will see you tomorrow at the station. We can walk to the market and buy fresh bread for the "
    "evening. If the train is late, I will see you tomorrow at the small cafe near the bridge. The "
    "weather should be warm and the streets should be quiet. My sister wants to meet you, so she will "
    "come with me. We can talk about the new house and the garden. Thank you for the letter you sent "
    "last week. It made me very happy. I hope you like the book I found for you. Please call me when "
    "you arrive, and I will see you tomorrow. The market opens early, so we should not be late. After "
    "lunch we can walk along the river and look at the boats. In the evening my sister will cook "
    "dinner for all of us. I will see you tomorrow, my friend.";

/// Characters that end a word and become pieces of their own.
inline constexpr std::string_view punctuation = ".,!?;:";

/// The word-start marker of the model's tokenizer (U+2581), which stands for a space.
inline constexpr std::string_view wordMarker = "\xE2\x96\x81";

/// The text's pieces in order: each word with the word-start marker, each punctuation mark alone.
inline std::vector<std::string> textPieces(std::string_view text = trainingText) {
    std::vector<std::string> pieces;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find(' ', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view chunk = text.substr(at, end - at);
        std::size_t wordEnd = chunk.size();
        while (wordEnd > 0 && punctuation.find(chunk[wordEnd - 1]) != std::string_view::npos) --wordEnd;
        if (wordEnd > 0) pieces.push_back(std::string(wordMarker) + std::string(chunk.substr(0, wordEnd)));
        for (char mark : chunk.substr(wordEnd)) pieces.emplace_back(1, mark);
        at = end + 1;
    }
    return pieces;
}

}  // namespace jorvalen::TestModel
