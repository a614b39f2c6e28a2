// jorvalen-dictionary: answers the ranker's spelling lookups over standard input and output.
// Usage: jorvalen-dictionary <ranker process id>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>
#include <variant>

#include "DictionaryServer.h"
#include "HunspellSpelling.h"
#include "ParentWatch.h"
#include "dictionary/DictionaryProtocol.h"
#include "platform/Environment.h"
#include "platform/ProgramInfo.h"

namespace {

using jorvalen::DictionaryProtocol::ExitCode;

int exitWith(ExitCode code) {
    return static_cast<int>(code);
}

// An unsigned 32-bit decimal: optional leading white space and sign, then digits, nothing after.
// Too large saturates at 4294967295; a minus sign negates modulo 2^32. None when malformed.
std::optional<uint32_t> parseProcessId(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r'))) ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    if (at == text.size()) return std::nullopt;
    uint64_t value = 0;
    bool saturated = false;
    for (; at < text.size(); ++at) {
        if (text[at] < '0' || text[at] > '9') return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(text[at] - '0');
        if (value > UINT32_MAX) {
            saturated = true;
            value = UINT32_MAX;
        }
    }
    if (saturated) return UINT32_MAX;
    uint32_t result = static_cast<uint32_t>(value);
    return negative ? static_cast<uint32_t>(0u - result) : result;
}

// A test-only duration in milliseconds: a plain unsigned decimal up to a day; anything else, and
// an unset variable, gives `fallback`.
std::chrono::milliseconds testDuration(const char* name, std::chrono::milliseconds fallback) {
    // Longer would only overflow the clock arithmetic; no test needs it.
    constexpr uint64_t longestMilliseconds = 24ull * 60 * 60 * 1000;
    auto value = jorvalen::platform::environment(name);
    auto parsed = value ? jorvalen::platform::parseUnsigned(*value) : std::nullopt;
    if (!parsed || *parsed > longestMilliseconds) return fallback;
    return std::chrono::milliseconds(static_cast<int64_t>(*parsed));
}

// Tests hold every check back with this, to keep the helper busy; unset in normal use.
std::chrono::milliseconds testCheckDelay() {
    return testDuration("JORVALEN_DICTIONARY_TEST_CHECK_DELAY_MS", std::chrono::milliseconds(0));
}

// Tests shorten the watchdog with this; unset (or 0) in normal use.
std::chrono::milliseconds watchdogLimit() {
    const std::chrono::milliseconds normal(jorvalen::DictionaryProtocol::watchdogMilliseconds);
    auto limit = testDuration("JORVALEN_DICTIONARY_TEST_WATCHDOG_MS", normal);
    return limit.count() == 0 ? normal : limit;
}

constexpr const char* kProgram = "jorvalen-dictionary";
const char* const kUsage = "usage: jorvalen-dictionary RANKER_PROCESS_ID\n";

void printHelp() {
    std::printf(
        "%s\n"
        "Answers the ranker's spelling lookups on standard input and output in the\n"
        "binary protocol \"JVDICT01\": first the language tags of the installed Hunspell\n"
        "dictionaries, then one reply byte per word. JorvalenRankerCLI starts it from its\n"
        "own folder with its process id, and it ends when that process ends or its input\n"
        "does. Dictionaries: the .aff/.dic pairs of /usr/share/hunspell, or of the folder\n"
        "named by JORVALEN_DICTIONARY_DIR.\n\n"
        "  -h, --help   this text\n"
        "  --version    the version\n\n"
        "Exit codes: 0 end of input or the ranker ended, 1 error, 2 bad command line,\n"
        "3 the ranker's process cannot be watched, 4 a lookup took longer than 10 s.\n"
        "Once started it prints nothing.\n",
        kUsage);
}

// The ranker's process id from the command line, or the exit code when the program ends here: the
// usage and the version on request, and the usage on standard error for anything but one id.
// Before standard error is closed: the ranker starts the helper with it on /dev/null anyway.
std::variant<uint32_t, ExitCode> readCommandLine(int argc, char** argv) {
    if (argc == 2) {
        if (jorvalen::platform::answerProgramRequest(argv[1], kProgram, printHelp)) return ExitCode::normal;
        const std::optional<uint32_t> parent = parseProcessId(argv[1]);
        if (parent && *parent != 0) return *parent;
    }
    std::fputs(kUsage, stderr);
    return ExitCode::badArguments;
}

}  // namespace

int main(int argc, char** argv) {
    const std::variant<uint32_t, ExitCode> commandLine = readCommandLine(argc, argv);
    if (const ExitCode* ended = std::get_if<ExitCode>(&commandLine)) return exitWith(*ended);
    const uint32_t parent = std::get<uint32_t>(commandLine);

    ::signal(SIGPIPE, SIG_IGN);
    // Nothing is ever written to standard error, whatever a library might print.
    int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (devNull >= 0) {
        ::dup2(devNull, STDERR_FILENO);
        ::close(devNull);
    }

    if (parent > static_cast<uint32_t>(INT_MAX)) return exitWith(ExitCode::unavailable);
    long pidfd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(parent), 0);
    if (pidfd < 0) return exitWith(ExitCode::unavailable);
    ::fcntl(static_cast<int>(pidfd), F_SETFD, FD_CLOEXEC);

    try {
        jorvalen::DictionaryHelper::startParentWatch(static_cast<int>(pidfd), watchdogLimit());
    } catch (...) {
        return exitWith(ExitCode::error);
    }

    jorvalen::DictionaryHelper::markBusy();
    try {
        jorvalen::DictionaryHelper::HunspellFactory factory(jorvalen::DictionaryProtocol::dictionaryFolder(),
                                                            testCheckDelay());
        jorvalen::DictionaryHelper::serve(factory, stdin, stdout);
    } catch (...) {
        // The message stays unprinted: the ranker sees the output close and the exit code.
        return exitWith(ExitCode::error);
    }
    return exitWith(ExitCode::normal);
}
