// Every program answers --help and --version alike, and a command line it cannot take with its usage
// on standard error and exit code 2, before it does any of its own work. Standard input stays open
// meanwhile: an answer must not wait for it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "native/support/HelperProcess.h"
#include "support/HangGuard.h"

namespace {

namespace fs = std::filesystem;

struct Ended {
    int exitCode = -1;
    std::string output;
    std::string errors;
};

Ended run(const std::string& program, const std::vector<std::string>& arguments) {
    jorvalen::testing::HelperProcess process(std::string(JORVALEN_BIN_DIR) + "/" + program, arguments);
    Ended ended;
    char byte = 0;
    while (process.receive(&byte, 1))
        ended.output.push_back(byte);
    // Only now: a program still reading its input would have shown no usage by this point.
    process.closeInput();
    ended.exitCode = process.wait();
    ended.errors = process.errorText();
    return ended;
}

struct Program {
    const char* name;
    // Command lines the program refuses.
    std::vector<std::vector<std::string>> refused;
};

const Program kPrograms[] = {
    {"JorvalenRankerCLI", {{"--bogus"}, {"requests.jsonl"}, {"--help", "--version"}}},
    {"jorvalen-engine", {{}, {"--bogus"}, {"libllama.so"}, {"libllama.so", "model.gguf", "extra"}}},
    {"jorvalen-vocabulary", {{}, {"--bogus"}, {"libllama.so"}, {"libllama.so", "model.gguf", "extra"}}},
    {"jorvalen-dictionary", {{}, {"0"}, {"12x"}, {"--bogus"}, {"1", "2"}}},
    {"jorvalen-settings", {{}, {"--settings"}, {"frobnicate"}}},
    {"jorvalen-host-driver", {{"-x"}, {"--repeat", "0"}}},
};

// A terminal's width.
constexpr std::size_t kColumns = 80;

// The folders whose paths a help text prints whole, each on a line of its own: the build's, the
// sources' and the llama.cpp library's. Their own names may hold blanks (a clone in "kopje ë").
std::vector<std::string> buildFolders() {
    std::vector<std::string> folders{JORVALEN_BUILD_DIR, JORVALEN_SOURCE_DIR};
#ifdef JORVALEN_LLAMA_LIBRARY_DIR
    folders.push_back(JORVALEN_LLAMA_LIBRARY_DIR);
#endif
    return folders;
}

// Whether a line is one path and nothing else, which no width holds and which wrapping would break
// for a copy: one word alone, or a path in one of `folders` with no blank after the folder's name.
bool pathAlone(const std::string& line, const std::vector<std::string>& folders) {
    const std::size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos) return false;
    const std::string shown = line.substr(first);
    if (shown.find(' ') == std::string::npos) return true;
    for (const std::string& folder : folders)
        if (shown.rfind(folder + "/", 0) == 0 && shown.find(' ', folder.size()) == std::string::npos) return true;
    return false;
}

// The lines of `text` wider than a terminal, counted in characters, but a path alone.
std::vector<std::string> wideLines(const std::string& text, const std::vector<std::string>& folders = buildFolders()) {
    std::vector<std::string> wide;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        std::size_t columns = 0;
        for (const char byte : line) columns += (static_cast<unsigned char>(byte) & 0xC0) != 0x80 ? 1 : 0;
        if (columns > kColumns && !pathAlone(line, folders)) wide.push_back(line);
    }
    return wide;
}

TEST(ProgramCommandLines, WideLinesAreFound) {
    const std::string eighty(80, 'x');
    // A clone at a path with a blank and an "ë", as a user may make one.
    const std::string clone = "/home/user/kopje \xC3\xAB/jv";
    const std::string deep = clone + "/.deps/npm/" + std::string(60, 'n') + "/libllama.so";
    struct Case {
        std::string text;
        std::size_t wide;
    };
    const Case cases[] = {
        {eighty + "\n" + eighty, 0},
        {"a " + std::string(78, 'b') + "\n", 0},
        {"a " + std::string(79, 'b') + "\n", 1},
        {"  " + std::string(100, '/') + "\n", 0},  // one word: a path
        {"  a " + std::string(77, 'b'), 1},
        // Characters, not bytes: 80 of "\xC3\xAB" and emoji fit.
        {[] {
             std::string line;
             for (int i = 0; i < 40; ++i) line += "\xC3\xAB\xF0\x9F\x98\x80";
             return line;
         }(),
         0},
        // A path of the clone on its own line, blank and all, is one path.
        {"    " + deep + "\n", 0},
        {deep + "\n", 0},
        // Words after it, or before it, are words to wrap.
        {"    " + deep + " is the default\n", 1},
        {"the llama.cpp library " + deep + "\n", 1},
        // A path that only begins like the clone's folder is no path of it.
        {"    /home/user/kopje " + std::string(80, 'x') + "\n", 1},
        // Short lines fit, path or not.
        {"    " + clone + "/a b\n", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(wideLines(c.text, {clone}).size(), c.wide) << c.text;
}

TEST(ProgramCommandLines, HelpFitsATerminal) {
    for (const Program& program : kPrograms) {
        SCOPED_TRACE(program.name);
        if (!fs::exists(std::string(JORVALEN_BIN_DIR) + "/" + program.name)) continue;  // not built here
        const Ended ended = run(program.name, {"--help"});
        ASSERT_EQ(ended.exitCode, 0);
        const std::vector<std::string> wide = wideLines(ended.output);
        for (const std::string& line : wide)
            ADD_FAILURE() << "wider than " << kColumns << " columns: " << line;
    }
}

TEST(ProgramCommandLines, HelpAndVersionAnswerAtOnce) {
    for (const Program& program : kPrograms) {
        SCOPED_TRACE(program.name);
        if (!fs::exists(std::string(JORVALEN_BIN_DIR) + "/" + program.name)) continue;  // not built here
        const std::string usageHead = std::string("usage: ") + program.name;
        for (const char* help : {"--help", "-h"}) {
            SCOPED_TRACE(help);
            const Ended ended = run(program.name, {help});
            EXPECT_EQ(ended.exitCode, 0);
            EXPECT_EQ(ended.output.rfind(usageHead, 0), 0u) << ended.output;
            EXPECT_NE(ended.output.find("--version"), std::string::npos) << ended.output;
            EXPECT_EQ(ended.errors, "");
        }
        const Ended version = run(program.name, {"--version"});
        EXPECT_EQ(version.exitCode, 0);
        EXPECT_EQ(version.output, std::string(program.name) + " " JORVALEN_VERSION "\n");
        EXPECT_EQ(version.errors, "");
    }
}

TEST(ProgramCommandLines, RefusedWithUsageOnStandardError) {
    for (const Program& program : kPrograms) {
        if (!fs::exists(std::string(JORVALEN_BIN_DIR) + "/" + program.name)) continue;  // not built here
        for (const std::vector<std::string>& arguments : program.refused) {
            std::string shown = program.name;
            for (const std::string& argument : arguments) shown += " [" + argument + "]";
            SCOPED_TRACE(shown);
            const Ended ended = run(program.name, arguments);
            EXPECT_EQ(ended.exitCode, 2);
            EXPECT_EQ(ended.output, "");
            EXPECT_NE(ended.errors.find(std::string("usage: ") + program.name), std::string::npos)
                << ended.errors;
        }
    }
}

}  // namespace
