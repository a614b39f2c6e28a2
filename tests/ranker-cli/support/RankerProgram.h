// Runs the built ranker program over a set of input bytes and collects its output lines.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace jorvalen::testing {

struct ProgramRun {
    int exitCode = -1;
    std::vector<std::string> lines;  // output split at line feeds, without them
    bool endsWithLineFeed = true;    // false when the last output line was cut short
    std::string errors;              // standard error, also passed on to the test's own
};

/// Which spelling dictionaries the program's helper loads.
enum class Dictionaries {
    fixtures,  ///< the few words under tests/data/dictionary
    system,    ///< the system's own (Debian's en_US and sq_AL)
};

/// Feeds `input` to JorvalenRankerCLI on its standard input (from a file, so a large input never
/// blocks against a full output pipe) and waits for it to end.
/// `environment` holds further variables set for the program.
ProgramRun runRanker(const std::string& input, Dictionaries dictionaries = Dictionaries::fixtures,
                     const std::vector<std::pair<std::string, std::string>>& environment = {});

}  // namespace jorvalen::testing
