// What every Jorvalen program answers about itself, the same way: its usage on request and its
// version.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace jorvalen::platform {

/// Jorvalen's version ("0.1.0"): one for every program, the project's own.
std::string_view jorvalenVersion();

/// "<program> <version>" and a line feed: the one line a program prints for "--version".
std::string versionLine(std::string_view program);

/// Answers an argument that asks the program about itself: "--help" or "-h" runs `printHelp`
/// (the usage, on standard output), "--version" prints `versionLine(program)` on standard output.
/// True when it answered, and the program then ends with exit status 0; false for any other
/// argument (exact spellings only).
bool answerProgramRequest(std::string_view argument, std::string_view program,
                          const std::function<void()>& printHelp);

}  // namespace jorvalen::platform
