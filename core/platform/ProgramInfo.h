// What every Jorvalen program answers about itself, the same way: its usage on request and its
// version.
#pragma once

#include <string>
#include <string_view>

namespace jorvalen::platform {

/// Jorvalen's version ("0.1.0"): one for every program, the project's own.
std::string_view jorvalenVersion();

/// What a program's only argument may ask of it besides its own work.
enum class ProgramRequest {
    none,     ///< the argument is the program's own
    help,     ///< "--help" or "-h": the usage on standard output, exit 0
    version,  ///< "--version": the version line on standard output, exit 0
};

/// The request `argument` makes; exact spellings only.
ProgramRequest programRequest(std::string_view argument);

/// "<program> <version>" and a line feed: the one line a program prints for "--version".
std::string versionLine(std::string_view program);

}  // namespace jorvalen::platform
