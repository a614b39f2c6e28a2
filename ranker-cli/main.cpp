// JorvalenRankerCLI: the request loop on standard input and output.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "RequestLoop.h"
#include "platform/OutputChannel.h"
#include "platform/Process.h"
#include "platform/ProgramInfo.h"

namespace {

constexpr const char* kProgram = "JorvalenRankerCLI";
const char* const kUsage = "usage: JorvalenRankerCLI [--help | --version]\n";

void printHelp() {
    std::printf(
        "%s\n"
        "Reads one JSON request per line on standard input and writes one JSON reply\n"
        "per line on standard output, until the end of its input (exit status 0). A line\n"
        "that cannot be read or answered gets {\"ranked\":[],\"dropped\":[]}. The\n"
        "requests, the replies and the events of a search are described in\n"
        "docs/protocol.md.\n\n"
        "  -h, --help   this text\n"
        "  --version    the version\n\n"
        "Environment: JV_DEBUG (any value) names each failing line on standard error;\n"
        "the JV_ variables that tune the rules are listed in docs/protocol.md.\n",
        kUsage);
}

}  // namespace

int main(int argc, char** argv) {
    // The program takes no arguments: only a request for its usage or version is answered.
    if (argc > 1) {
        if (argc == 2 && jorvalen::platform::answerProgramRequest(argv[1], kProgram, printHelp)) return 0;
        std::string given;
        for (int i = 1; i < argc; ++i) given += (i > 1 ? " " : "") + std::string(argv[i]);
        std::fprintf(stderr, "%s: takes no arguments (given: %s)\n%s", kProgram, given.c_str(), kUsage);
        return 2;
    }
    // A host that goes away makes writes fail instead of killing the process.
    jorvalen::platform::ignoreBrokenPipes();
    jorvalen::platform::keepFreedHeapForReuse();
    std::ios::sync_with_stdio(false);
    // Never destroyed: at the end of the input the program leaves at once, and searches that
    // still run must not find their bridge, loop or output torn down under them.
    auto* output = new jorvalen::platform::OutputChannel(STDOUT_FILENO);
    auto* loop = new jorvalen::ranker::RequestLoop(*output);
    jorvalen::ranker::tellDictionaryChanges();
    // The host's first request should not pay for starting the dictionary helper and building
    // the rules: do that while the host is still starting up, before the first line is read.
    loop->warmUp();
    int status = 1;
    try {
        status = jorvalen::ranker::runRequestLoop(std::cin, *loop);
    } catch (const std::exception&) {
        status = 1;
    }
    // Nothing more is written once the input has ended; then leave without static destructors.
    output->close();
    std::fflush(nullptr);
    std::_Exit(status);
}
