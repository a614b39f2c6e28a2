// Every program answers --help and --version alike, and a command line it cannot take with its usage
// on standard error and exit code 2, before it does any of its own work. Standard input stays open
// meanwhile: an answer must not wait for it.
#include <gtest/gtest.h>

#include <chrono>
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
    while (process.receive(&byte, 1, jorvalen::testing::hangGuard(std::chrono::seconds(30))))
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
