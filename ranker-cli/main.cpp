// JorvalenRankerCLI: the request loop on standard input and output.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "RequestLoop.h"
#include "platform/OutputChannel.h"
#include "platform/Process.h"

int main() {
    // A host that goes away makes writes fail instead of killing the process.
    jorvalen::platform::ignoreBrokenPipes();
    jorvalen::platform::keepFreedHeapForReuse();
    std::ios::sync_with_stdio(false);
    // Never destroyed: at the end of the input the program leaves at once, and searches that
    // still run must not find their bridge, loop or output torn down under them.
    auto* output = new jorvalen::platform::OutputChannel(STDOUT_FILENO);
    auto* loop = new jorvalen::ranker::RequestLoop(*output);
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
