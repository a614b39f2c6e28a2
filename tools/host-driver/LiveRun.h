// The live run: types a text one keystroke at a time through the live-typing engine over the real
// model, as a desktop front end would, and reports what each keystroke showed.
#pragma once

#include <optional>
#include <string>

namespace jorvalen::host {

struct LiveRunOptions {
    std::string bin;         ///< folder of the programs
    std::string llama;       ///< the llama.cpp library
    std::string model;       ///< the model file
    std::string text;        ///< what is typed
    std::optional<std::string> language;  ///< the pinned language; none: the typed text decides
    int maxWords = 4;
    int keystrokeMilliseconds = 40;  ///< pause between two keystrokes
    std::string summary;             ///< JSON summary file, none when empty
    std::string writingInstructions;  ///< the user's own, none when empty
    std::string transcript;          ///< the policy requests and replies, none when empty
    bool generatedTestModel = false;  ///< the model is the generated one, which knows only English
};

/// Types `options.text` and prints, per keystroke, the intermediate and final suggestions and the
/// time from the keystroke to its final suggestion. 0 when the last keystroke got a final
/// suggestion, no superseded keystroke made a final call after it was superseded, and the summary
/// and the transcript were written whole; 1 otherwise.
int runLive(const LiveRunOptions& options);

}  // namespace jorvalen::host
