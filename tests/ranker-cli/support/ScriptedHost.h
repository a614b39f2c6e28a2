// A host that drives the built ranker program line by line over pipes, for search conversations
// whose replies depend on the events the program writes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "ranker-cli/support/RankerProgram.h"
#include "support/HangGuard.h"

namespace jorvalen::testing {

class ScriptedHost {
  public:
    /// Starts JorvalenRankerCLI with the given spelling dictionaries.
    explicit ScriptedHost(Dictionaries dictionaries = Dictionaries::system);
    /// Kills the program if it still runs and reaps it.
    ~ScriptedHost();
    ScriptedHost(const ScriptedHost&) = delete;
    ScriptedHost& operator=(const ScriptedHost&) = delete;

    /// Writes one request line (a line feed is added).
    void send(const std::string& line);
    void send(const nlohmann::json& request);

    /// The next output line as JSON (a line that is not JSON fails the test and gives none); none
    /// when the output has ended, or nothing comes within a limited `timeout`. By default it waits
    /// for the line or the end however long a loaded machine takes.
    std::optional<nlohmann::json> next(std::chrono::milliseconds timeout = untilAnswerOrEnd);

    /// Ends the program's input.
    void closeInput();
    /// The exit status once the program ends (within a limited `timeout`; none when it does not).
    std::optional<int> wait(std::chrono::milliseconds timeout = untilAnswerOrEnd);

    /// The program's thread count and resident memory in KB, from /proc.
    long threads() const;
    long residentKilobytes() const;

  private:
    long statusField(const char* name) const;

    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string buffered_;
    bool reaped_ = false;
};

/// A candidate as the host sends it in "searchReply".
nlohmann::json hostCandidate(const std::string& text, double totalLogProbability = -2.0, int tokenCount = 4);

}  // namespace jorvalen::testing
