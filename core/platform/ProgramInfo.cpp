/*
 * The version line is built from the JORVALEN_VERSION macro, which the build must define or
 * compilation stops. The help and version arguments are answered by exact spelling only.
 */
#include "platform/ProgramInfo.h"

#include <cstdio>

#ifndef JORVALEN_VERSION
#error "JORVALEN_VERSION comes from the project's version in CMake"
#endif

namespace jorvalen::platform {

std::string_view jorvalenVersion() {
    return JORVALEN_VERSION;
}

std::string versionLine(std::string_view program) {
    std::string line(program);
    line += ' ';
    line += jorvalenVersion();
    line += '\n';
    return line;
}

bool answerProgramRequest(std::string_view argument, std::string_view program,
                          const std::function<void()>& printHelp) {
    if (argument == "--help" || argument == "-h") {
        printHelp();
        return true;
    }
    if (argument == "--version") {
        // fputs adds no line feed of its own, and versionLine already ends with one.
        std::fputs(versionLine(program).c_str(), stdout);
        return true;
    }
    return false;
}

}  // namespace jorvalen::platform
