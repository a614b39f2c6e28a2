#include "platform/ProgramInfo.h"

#ifndef JORVALEN_VERSION
#error "JORVALEN_VERSION comes from the project's version in CMake"
#endif

namespace jorvalen::platform {

std::string_view jorvalenVersion() {
    return JORVALEN_VERSION;
}

ProgramRequest programRequest(std::string_view argument) {
    if (argument == "--help" || argument == "-h") return ProgramRequest::help;
    if (argument == "--version") return ProgramRequest::version;
    return ProgramRequest::none;
}

std::string versionLine(std::string_view program) {
    std::string line(program);
    line += ' ';
    line += jorvalenVersion();
    line += '\n';
    return line;
}

}  // namespace jorvalen::platform
