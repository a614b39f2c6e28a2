// JorvalenRankerCLI: the request loop on standard input and output.
#include <unistd.h>

#include <iostream>

#include "RequestLoop.h"
#include "platform/OutputChannel.h"
#include "platform/Process.h"

int main() {
    // A host that goes away makes writes fail instead of killing the process.
    jorvalen::platform::ignoreBrokenPipes();
    std::ios::sync_with_stdio(false);
    jorvalen::platform::OutputChannel output(STDOUT_FILENO);
    try {
        return jorvalen::ranker::runRequestLoop(std::cin, output);
    } catch (const std::exception&) {
        return 1;
    }
}
