// jorvalen-host-driver: does what the host application does, end to end on one model: registers
// the model's vocabulary with the ranker program, starts the engine, and runs a candidate search
// for each typed text, decoding every request of the search with the engine. Prints the typed
// texts with their suggestions; the ranker's JSON lines go to a transcript file, "> " before
// each request and "< " before each reply or event. --help lists the options and their defaults.
//
// With --live TEXT the text is typed one keystroke at a time through the live-typing engine over
// the model, and each keystroke's suggestions are printed with their times.
//
// With --repeat N each text is searched N times with the engine's prefix reuse on and N times
// with it off, and the time split is printed as p50/p99; the summary holds every one of them.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "DriverSettings.h"
#include "HostChannels.h"
#include "LiveRun.h"
#include "SearchHost.h"
#include "StartChecks.h"
#include "platform/Environment.h"
#include "platform/Process.h"
#include "platform/ProgramInfo.h"
#include "platform/Text.h"

namespace {

using jorvalen::host::EngineClient;
using jorvalen::host::HostError;
using jorvalen::host::RankerClient;
using jorvalen::host::SearchHost;
using jorvalen::host::SearchOutcome;
using jorvalen::host::SearchTiming;
using json = nlohmann::json;

// Texts from the test model's own training text, so the bigram model knows how they go on; the
// first ends inside a word, so its search heals.
const std::vector<std::string> kSampleTexts = {
    "I will see you tom",           "We can walk to the",
    "My sister wants to meet",      "After lunch we can walk along the",
    "Thank you for the letter you",
};

// Filled in two passes: readOptions takes the command line, then applySettings fills in model,
// maxWords and language from the settings, but only where the matching flag below is still false.
// An option given on the command line therefore always wins over the settings.
struct Options {
    // Empty until readOptions fills it with this program's own folder, which --bin can override.
    // readOptions refuses to continue if it is still empty.
    std::string bin;
    std::string llama = JORVALEN_LLAMA_LIBRARY;
    std::string model = JORVALEN_TEST_MODEL;
    // Under the build folder, not wherever the driver happens to be started.
    std::string transcript = JORVALEN_BUILD_DIR "/host-driver-transcript.txt";
    // Empty means no summary: checkFiles and writeSummary both skip it.
    std::string summary;
    // Zero means no timing run. A positive count sends main down the timing path instead of the
    // printed searches.
    int repeat = 0;
    // Also the value printed as the default in --help. applySettings replaces it with the
    // settings' value unless --max-words was given.
    int maxWords = 4;
    // None: the typed text decides.
    std::optional<std::string> language;
    // If still empty after parsing, replaced by kSampleTexts. This happens only after the --live
    // checks, so the sample texts never conflict with --live.
    std::vector<std::string> texts;
    // Set at most once, and never to an empty string: readOptions rejects both.
    std::optional<std::string> live;
    // The settings file given, and the options the settings give defaults to that were given.
    std::optional<std::string> settings;
    // Set even when the given value matches the default, so the settings cannot override an
    // explicit choice.
    bool modelGiven = false;
    bool maxWordsGiven = false;
    bool languageGiven = false;
    // Always taken from the settings, with no option of its own. It goes into every beginSearch
    // request.
    std::string writingInstructions;
};

// Printed at the head of --help and after every command-line error.
const char* const kUsage =
    "usage: jorvalen-host-driver [--model PATH] [--llama PATH] [--bin DIR]\n"
    "           [--transcript FILE] [--summary FILE] [--repeat N] [--max-words N]\n"
    "           [--language TAG] [--settings FILE] [--live TEXT] [--] [TEXT...]\n";

// Every option with its default, for --help. Each line fits 80 columns; a path of this build
// stands on a line of its own.
void printHelp(const Options& defaults) {
    // The arguments must follow the order of the format's conversions: kUsage, then maxWords (%d),
    // the sample count (%zu), and the four paths. The values come from the options as parsed so
    // far, so a --model given before --help appears here as the default.
    std::printf(
        "%s\n"
        "Runs a candidate search for each typed TEXT as the host application does:\n"
        "registers the model's vocabulary with the ranker, starts the engine, decodes\n"
        "every request of the search, and prints the suggestions.\n\n"
        "  --model PATH       GGUF model to run (default: the settings' model, else the\n"
        "                     generated test model)\n"
        "  --llama PATH       llama.cpp library handed to the helpers\n"
        "  --bin DIR          folder of the Jorvalen programs (default: this program's)\n"
        "  --transcript FILE  the ranker's JSON lines, \"> \" before requests and \"< \"\n"
        "                     before replies\n"
        "  --summary FILE     every search as JSON, in a file of its own (default: none);\n"
        "                     with --repeat each one, its \"prefixReuse\" said\n"
        "  --repeat N         search each text N times with the engine's prefix reuse on\n"
        "                     and N times with it off, and print the time split as\n"
        "                     p50/p99 (default: off)\n"
        "  --max-words N      most words a suggestion may have, 1 to 2147483647 in\n"
        "                     digits; a suggestion also ends at 32 tokens (default: the\n"
        "                     settings' jv.completionMaxWords, 3 to 5; %d when not set)\n"
        "  --language TAG     language of the typed text, such as en or sq; \"auto\",\n"
        "                     \"null\" (in any case) or \"\" lets the typed text decide\n"
        "                     (default: the settings'\n"
        "                     jv.completionLanguage; when none, the typed text decides)\n"
        "  --live TEXT        type TEXT one keystroke at a time through the live-typing\n"
        "                     engine and print each keystroke's suggestions and the time\n"
        "                     to its final one\n"
        "  --settings FILE    the settings to apply (default:\n"
        "                     $XDG_CONFIG_HOME/jorvalen/settings.json)\n"
        "  -h, --help         this text\n"
        "  --version          the version\n"
        "  --                 what follows is typed text, even when it begins with \"-\"\n"
        "  TEXT...            typed texts (default: %zu sample texts from the test model's\n"
        "                     own text)\n\n"
        "This build's defaults: the test model\n    %s\n"
        "the llama.cpp library\n    %s\n"
        "the programs' folder\n    %s\n"
        "the transcript\n    %s\n\n"
        "A helper's exit code: 0 normal, 1 error (its message is on standard error),\n"
        "2 bad command line, 3 library unavailable.\n",
        kUsage, defaults.maxWords, kSampleTexts.size(), defaults.model.c_str(), defaults.llama.c_str(),
        defaults.bin.c_str(), defaults.transcript.c_str());
}

// Writes the text as a JSON string literal, quotes and escapes included, with non-ASCII characters
// left as they are. Invalid UTF-8 is replaced rather than thrown on, so printing any typed text
// always succeeds.
std::string quoted(const std::string& text) {
    return json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

// Exit code 2 is the same one the helpers use for a bad command line. Because this never returns,
// positiveNumber can end without a return statement.
[[noreturn]] void usage(const std::string& problem) {
    std::cerr << "jorvalen-host-driver: " << problem << "\n" << kUsage;
    std::exit(2);
}

// Digits only, 1 to the largest int: no sign, blank or fraction is taken as part of a number.
int positiveNumber(const std::string& text, const char* option) {
    // Only a parsed value from 1 up to INT_MAX passes. "0" and "2147483648" both fall through to
    // usage.
    const std::optional<uint64_t> value = jorvalen::platform::parseUnsigned(text);
    if (value && *value >= 1 && *value <= static_cast<uint64_t>(std::numeric_limits<int>::max()))
        return static_cast<int>(*value);
    usage(std::string(option) + " needs a whole number from 1 to 2147483647");
}

// Reads the arguments left to right. value() consumes the next argument whatever it looks like, so
// "--model --repeat" takes "--repeat" as the model path. A lone "-", or text starting with "- ",
// is kept as typed text rather than treated as an unknown option.
Options readOptions(int argc, char** argv) {
    Options options;
    // Filled before parsing so that a later --bin replaces it, and so --help can show it as the
    // default.
    if (const auto folder = jorvalen::platform::executableFolder()) options.bin = *folder;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // Moves the index past the value it returns. This keeps the value from also being read as
        // an option on the next turn of the loop.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage(argument + " needs a value");
            return argv[++i];
        };
        // Tried on every argument before the rest. If it handles the argument (help or version),
        // the program exits with 0 and no further argument is read.
        if (jorvalen::platform::answerProgramRequest(argument, "jorvalen-host-driver",
                                                     [&] { printHelp(options); }))
            std::exit(0);
        // Everything after "--" becomes typed text and the loop ends, so none of those words is
        // checked as an option.
        if (argument == "--")
            for (++i; i < argc; ++i) options.texts.emplace_back(argv[i]);
        else if (argument == "--model") {
            options.model = value();
            options.modelGiven = true;
        } else if (argument == "--llama")
            options.llama = value();
        else if (argument == "--bin")
            options.bin = value();
        else if (argument == "--transcript")
            options.transcript = value();
        else if (argument == "--summary")
            options.summary = value();
        else if (argument == "--repeat")
            options.repeat = positiveNumber(value(), "--repeat");
        else if (argument == "--max-words") {
            options.maxWords = positiveNumber(value(), "--max-words");
            options.maxWordsGiven = true;
        } else if (argument == "--language") {
            const std::string given = value();
            // Held to the tags a stored language is held to: any other would silence every suggestion.
            if (const auto problem = jorvalen::host::languageProblem(given)) usage("--language " + *problem);
            // languageGiven is set even when the tag unpins the language, such as "auto". An
            // explicit "let the text decide" therefore beats a language stored in the settings.
            options.language = jorvalen::host::pinnedLanguage(given);
            options.languageGiven = true;
        } else if (argument == "--settings")
            options.settings = value();
        else if (argument == "--live") {
            // A second --live would silently replace the first, so it is refused instead.
            if (options.live) usage("--live types one text; it was given twice");
            options.live = value();
        } else if (argument.size() > 1 && argument[0] == '-' && argument[1] != ' ')
            usage("unknown option " + argument);
        else
            options.texts.push_back(argument);
    }
    // An empty --live value would have no keystrokes to type.
    if (options.live && options.live->empty()) usage("--live needs text to type");
    // The live run types its own text only: further texts or a repeat count would be left unused.
    if (options.live && !options.texts.empty()) {
        // Lists each extra text, quoted and space-separated, in the error, e.g. ` "a" "b c"`.
        std::string given;
        for (const std::string& text : options.texts) given += " " + quoted(text);
        usage("--live types one text; the other texts would not be typed:" + given);
    }
    // The live run types once and never times repeats, so a repeat count would go unused.
    if (options.live && options.repeat > 0) usage("--repeat times searches; --live types one text once");
    // Checked only when both paths are set. Writing both to one file would interleave the
    // transcript with the summary.
    if (!options.summary.empty() && !options.transcript.empty() &&
        jorvalen::host::sameFile(options.summary, options.transcript))
        usage("--summary and --transcript name the same file (" + options.summary + " and " +
              options.transcript + "); each needs one of its own");
    // Done after the --live checks, which need to see only the texts the user typed.
    if (options.texts.empty()) options.texts = kSampleTexts;
    // Empty only if the executable's folder could not be found and no --bin was given.
    if (options.bin.empty()) usage("cannot find the programs' folder; give --bin");
    return options;
}

// Built fresh for each search. Context and instructionText are always empty, and the model
// identifier comes from the model file's name.
json beginSearch(const Options& options, const std::string& text, const std::string& chatTemplate) {
    json request = {{"operation", "beginSearch"},
                    {"prefix", text},
                    {"context", ""},
                    {"maxWords", options.maxWords},
                    {"modelIdentifier", jorvalen::host::modelIdentifier(options.model)},
                    {"chatTemplate", chatTemplate},
                    {"writingInstructions", options.writingInstructions},
                    {"instructionText", ""}};
    // Absent, the language is not pinned: the ranker's rules read it from the typed text.
    if (options.language) request["language"] = *options.language;
    return request;
}

// Each suggestion is numbered from 1 and shown next to the whole text it would make. For example,
// "tom" typed with the suggestion "orrow" shows -> "tomorrow". The ranker time is the sum of its
// search and policy parts.
void printOutcome(const std::string& text, const SearchOutcome& outcome) {
    const SearchTiming& t = outcome.timing;
    std::printf("Typed: %s\n", quoted(text).c_str());
    // A failed search and an empty list are reported independently, so both lines can appear.
    if (outcome.failed) std::printf("  the search failed\n");
    if (outcome.ranked.empty()) std::printf("  no suggestion\n");
    for (std::size_t i = 0; i < outcome.ranked.size(); ++i)
        std::printf("  %zu. %-32s -> %s\n", i + 1, quoted(outcome.ranked[i]).c_str(),
                    quoted(text + outcome.ranked[i]).c_str());
    for (const auto& [dropped, reason] : outcome.dropped)
        std::printf("  dropped %s (%s)\n", quoted(dropped).c_str(), reason.c_str());
    // Each count is cast to long long so it matches %lld whatever the field types are.
    std::printf("  %lld decode(s)%s, %lld candidates, %lld tokens generated, %lld prompt tokens evaluated\n",
                static_cast<long long>(t.decodes), outcome.healed ? " with token healing" : "",
                static_cast<long long>(outcome.decoded.size()), static_cast<long long>(t.tokensGenerated),
                static_cast<long long>(t.tokensEvaluated));
    std::printf("  %.1f ms: ranker %.2f ms (search %.2f, %lld policy requests %.2f), engine %.1f ms\n\n",
                t.totalMilliseconds, t.rankerSearchMilliseconds + t.rankerPolicyMilliseconds,
                t.rankerSearchMilliseconds, static_cast<long long>(t.policyRequests),
                t.rankerPolicyMilliseconds, t.engineMilliseconds);
}

// Holds the same facts printOutcome prints, as JSON fields, for the summary file. Times stay in
// milliseconds.
json summaryOf(const std::string& text, const SearchOutcome& outcome) {
    json dropped = json::array();
    for (const auto& [droppedText, reason] : outcome.dropped)
        dropped.push_back({{"text", droppedText}, {"reason", reason}});
    const SearchTiming& t = outcome.timing;
    return {{"prefix", text},
            {"ranked", outcome.ranked},
            {"dropped", std::move(dropped)},
            {"failed", outcome.failed},
            {"healed", outcome.healed},
            {"decoded", outcome.decoded},
            {"decodes", t.decodes},
            {"tokensEvaluated", t.tokensEvaluated},
            {"tokensGenerated", t.tokensGenerated},
            {"milliseconds",
             {{"total", t.totalMilliseconds},
              {"rankerSearch", t.rankerSearchMilliseconds},
              {"rankerPolicy", t.rankerPolicyMilliseconds},
              {"engine", t.engineMilliseconds}}}};
}

// Takes the list by value so sorting leaves the caller's list untouched. Returns 0 for an empty
// list.
double percentile(std::vector<double> values, double share) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    // Nearest rank rounded from share*(n-1). With 50 values, 0.99 gives 48.51+0.5, so index 49
    // (the largest value); 0.5 gives 24.5+0.5, so index 25.
    const auto at = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

std::string percentiles(const std::vector<double>& values) {
    char cell[64];
    std::snprintf(cell, sizeof cell, "%.2f / %.2f", percentile(values, 0.5), percentile(values, 0.99));
    return cell;
}

// The pipe round trip of the ranker's cheapest request: the floor under every request's time.
void timeRoundTrip(const Options& options, RankerClient& ranker) {
    // Runs at least 50 round trips, or repeat when that is larger: repeat 5 gives 50, repeat 200
    // gives 200.
    std::vector<double> times;
    for (int i = 0; i < std::max(options.repeat, 50); ++i) {
        const auto start = std::chrono::steady_clock::now();
        // The reply is discarded; only the elapsed time is kept.
        ranker.ask({{"operation", "biasMarkers"}});
        times.push_back(jorvalen::host::millisecondsBetween(start, std::chrono::steady_clock::now()));
    }
    std::printf("Ranker round trip of \"biasMarkers\" (the floor of each request), p50 / p99: %s ms\n\n",
                percentiles(times).c_str());
}

// Searches each text `repeat` times on one engine and prints the split of the time; adds every
// search to `summary`.
void timeSearches(const Options& options, RankerClient& ranker, const jorvalen::host::Vocabulary& vocabulary,
                  bool reusePrefix, json& summary) {
    // Each call builds an engine of its own with the given reuse setting, so the on and off runs
    // never share one.
    EngineClient engine(options.bin + "/jorvalen-engine", options.llama, options.model, reusePrefix);
    SearchHost host(ranker, engine, vocabulary);
    std::printf(
        "Prefix reuse %s, %d searches per text, p50 / p99 in ms; tokens: prompt tokens evaluated p50\n",
        reusePrefix ? "on" : "off", options.repeat);
    // The header widths match the row format below, so the columns line up.
    std::printf("  %-36s %15s %15s %15s %15s %15s %15s %7s %7s\n", "typed text", "whole search", "ranker",
                "ranker search", "ranker policy", "engine", "engine (own)", "tokens", "reqs");
    for (const std::string& text : options.texts) {
        // One list per column, started fresh for each text, so each row summarizes only that
        // text's repeats.
        std::vector<double> total, rankerTime, search, policy, engineTime, engineOwn, tokens, requests;
        for (int i = 0; i < options.repeat; ++i) {
            const SearchOutcome outcome = host.search(beginSearch(options, text, vocabulary.chatTemplate));
            summary.push_back(summaryOf(text, outcome));
            // Marks which half of the timing run each entry belongs to, since both halves go into
            // the same summary.
            summary.back()["prefixReuse"] = reusePrefix;
            const SearchTiming& t = outcome.timing;
            total.push_back(t.totalMilliseconds);
            rankerTime.push_back(t.rankerSearchMilliseconds + t.rankerPolicyMilliseconds);
            search.push_back(t.rankerSearchMilliseconds);
            policy.push_back(t.rankerPolicyMilliseconds);
            engineTime.push_back(t.engineMilliseconds);
            engineOwn.push_back(t.engineEvaluateMilliseconds);
            // Token and request counts are shown only at p50, as whole numbers.
            tokens.push_back(static_cast<double>(t.tokensEvaluated));
            requests.push_back(static_cast<double>(t.policyRequests));
        }
        std::printf("  %-36s %15s %15s %15s %15s %15s %15s %7.0f %7.0f\n", quoted(text).c_str(),
                    percentiles(total).c_str(), percentiles(rankerTime).c_str(), percentiles(search).c_str(),
                    percentiles(policy).c_str(), percentiles(engineTime).c_str(),
                    percentiles(engineOwn).c_str(), percentile(tokens, 0.5), percentile(requests, 0.5));
    }
    std::printf("\n");
}

// Called only after the ranker has finished, so every search is already in the summary. Failure to
// write the whole file is raised as a HostError naming the summary file.
void writeSummary(const Options& options, const json& summary) {
    if (options.summary.empty()) return;
    if (const auto problem = jorvalen::host::writeWholeFile(
            options.summary, summary.dump(2, ' ', false, json::error_handler_t::replace) + "\n"))
        throw HostError("summary file " + options.summary + ": " + *problem);
}

// Reads the user's settings and makes them the defaults of the options not given. True when the
// settings say no suggestion may be shown: then nothing starts.
bool applySettings(Options& options) {
    // With no --settings, the default location from --help is read.
    const jorvalen::host::DriverSettings settings = jorvalen::host::readDriverSettings(options.settings);
    // The description goes to standard output first; notices go to standard error.
    std::printf("%s", jorvalen::host::describe(settings).c_str());
    for (const std::string& notice : settings.notices)
        std::fprintf(stderr, "jorvalen-host-driver: %s\n", notice.c_str());
    // Returning true makes main exit with 0 before any file is checked or helper started.
    if (settings.off) {
        std::printf("Nothing is suggested: %s.\n", settings.off->c_str());
        return true;
    }
    // Only settings the user did not override take effect. The language and model are replaced
    // only when the settings hold one.
    if (!options.maxWordsGiven) options.maxWords = settings.maxWords;
    if (!options.languageGiven && settings.language) options.language = *settings.language;
    if (!options.modelGiven && settings.model) options.model = *settings.model;
    options.writingInstructions = settings.writingInstructions;
    return false;
}

// Every file the helpers get or the driver writes, before anything starts: a problem names the
// file and its cause.
void checkFiles(const Options& options) {
    // The library first: the model is read with the ggml that comes with it.
    if (const auto problem = jorvalen::host::libraryFileProblem(options.llama))
        throw HostError("llama.cpp library " + options.llama + ": " + *problem);
    // Derived from the library's path, then checked as a shared library before it is loaded,
    // because loading runs its code.
    const std::string ggmlBase = jorvalen::host::ggmlBaseBeside(options.llama);
    if (const auto problem = jorvalen::host::sharedLibraryProblem(ggmlBase))
        throw HostError("llama.cpp library " + options.llama + ": its ggml base library " + ggmlBase + ": " +
                        *problem);
    // Filled by open with the reason when it returns null.
    std::string why;
    const std::unique_ptr<jorvalen::host::GgufReading> gguf =
        jorvalen::host::GgufReading::open(ggmlBase, why);
    if (!gguf)
        throw HostError("llama.cpp library " + options.llama + ": its ggml base library " + ggmlBase +
                        " does not load: " + why);
    // Read with the ggml that was just loaded, so the model's structure is judged as the helpers
    // will judge it.
    if (const auto problem = jorvalen::host::modelFileProblem(options.model, *gguf))
        throw HostError("model " + options.model + ": " + *problem);
    // The output files are checked last, after all the inputs. The summary is checked only when
    // one was asked for.
    if (!options.transcript.empty())
        if (const auto problem = jorvalen::host::outputFileProblem(options.transcript))
            throw HostError("transcript file " + options.transcript + ": " + *problem);
    if (!options.summary.empty())
        if (const auto problem = jorvalen::host::outputFileProblem(options.summary))
            throw HostError("summary file " + options.summary + ": " + *problem);
}

// Compares by file identity, not by spelling. Any error, such as a missing file, is captured in
// the error code and gives false instead of throwing.
bool isGeneratedTestModel(const std::string& model) {
    std::error_code unknown;
    return std::filesystem::equivalent(model, JORVALEN_TEST_MODEL, unknown);
}

// Helper exit code 3: the library did not load.
constexpr int kLibraryUnavailable = 3;

}  // namespace

// Runs in this order: options, settings, file checks, then either the live run or the searches.
// Exits with 0 only if everything succeeded, otherwise 1.
int main(int argc, char** argv) {
    // Kept outside the try: its errors end the program through usage with code 2.
    Options options = readOptions(argc, argv);
    try {
        if (applySettings(options)) return 0;
        checkFiles(options);
        // The live run takes over completely, and its return value becomes the exit code.
        if (options.live)
            return jorvalen::host::runLive({options.bin, options.llama, options.model, *options.live,
                                            options.language, options.maxWords, 40, options.summary,
                                            options.writingInstructions, options.transcript,
                                            isGeneratedTestModel(options.model)});
        // Read by its own helper before the ranker is started, so the ranker can be given the
        // vocabulary.
        const jorvalen::host::Vocabulary vocabulary = jorvalen::host::readVocabulary(
            options.bin + "/jorvalen-vocabulary", options.llama, options.model);
        RankerClient ranker(options.bin + "/JorvalenRankerCLI", options.transcript);
        // Registration counts only if the reply is exactly {"registered":true}. Any other field or
        // value fails the run.
        const json registered = ranker.ask(jorvalen::host::vocabularyRequest(vocabulary));
        if (registered != json{{"registered", true}})
            throw HostError("the ranker did not register the vocabulary: " + registered.dump());
        std::printf("Model %s: %zu tokens registered with the ranker. JSON lines: %s\n",
                    options.model.c_str(), vocabulary.tokens.size(), options.transcript.c_str());
        // The ranker chooses the same way from the same two values (and the same JV_FORCE_KIND).
        const std::string identifier = jorvalen::host::modelIdentifier(options.model);
        // Works out the kind locally from the identifier and the chat template, both converted
        // from UTF-8, and prints its name as the ranker would choose it.
        std::printf(
            "Prompted as %s (model identifier %s)\n\n",
            jorvalen::host::kindName(jorvalen::CompletionEngine::modelKind(
                jorvalen::text::fromUtf8(identifier), jorvalen::text::fromUtf8(vocabulary.chatTemplate))),
            quoted(identifier).c_str());

        // Collects entries from both timing runs, or from the single search run.
        json summary = json::array();
        // The timing path: the round trip first, then reuse on, then reuse off, all on one ranker.
        // No search results are printed.
        if (options.repeat > 0) {
            timeRoundTrip(options, ranker);
            timeSearches(options, ranker, vocabulary, true, summary);
            timeSearches(options, ranker, vocabulary, false, summary);
            // The ranker is finished first, then the summary is written, and the transcript is
            // closed last, so both files hold everything.
            const int rankerCode = ranker.finish();
            writeSummary(options, summary);
            if (const auto problem = ranker.closeTranscript())
                throw HostError("transcript file " + options.transcript + ": " + *problem);
            if (rankerCode != 0)
                std::fprintf(stderr, "jorvalen-host-driver: the ranker ended with %s\n",
                             jorvalen::host::exitMeaning(rankerCode).c_str());
            // A nonzero ranker code becomes 1, after its meaning has been printed.
            return rankerCode == 0 ? 0 : 1;
        }

        // The normal path uses one engine with prefix reuse on for every text.
        EngineClient engine(options.bin + "/jorvalen-engine", options.llama, options.model, true);
        SearchHost host(ranker, engine, vocabulary);
        // Becomes false as soon as any search fails, but every text is still searched and printed.
        bool allDone = true;
        for (const std::string& text : options.texts) {
            const SearchOutcome outcome = host.search(beginSearch(options, text, vocabulary.chatTemplate));
            printOutcome(text, outcome);
            summary.push_back(summaryOf(text, outcome));
            allDone = allDone && !outcome.failed;
        }
        // Both helpers are ended, and the summary and transcript written, before either exit code
        // is judged.
        const int engineCode = engine.quit();
        const int rankerCode = ranker.finish();
        writeSummary(options, summary);
        if (const auto problem = ranker.closeTranscript())
            throw HostError("transcript file " + options.transcript + ": " + *problem);
        // A helper's bad exit outranks the search results and makes the run fail.
        if (engineCode != 0 || rankerCode != 0) {
            std::fprintf(stderr, "jorvalen-host-driver: the engine ended with %s, the ranker with %s\n",
                         jorvalen::host::exitMeaning(engineCode).c_str(),
                         jorvalen::host::exitMeaning(rankerCode).c_str());
            return 1;
        }
        // Both helpers ended well, so the result depends on the searches alone.
        return allDone ? 0 : 1;
    } catch (const jorvalen::host::HelperFailed& failure) {
        // The helper's own line, just before, gives the loader's reason.
        std::string message = failure.what();
        // Code 3 means the library could not be loaded, so the message names the library path.
        if (failure.exitCode == kLibraryUnavailable)
            message = "llama.cpp library " + options.llama + " did not load (" + message + ")";
        std::fprintf(stderr, "jorvalen-host-driver: %s\n", message.c_str());
        return 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "jorvalen-host-driver: %s\n", error.what());
        return 1;
    }
}
