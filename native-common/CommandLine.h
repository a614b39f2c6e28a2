// The command line both model helpers share: the llama.cpp library and the model file, or a lone
// request for the usage or the version.
#pragma once

#include <optional>

namespace jorvalen::native {

/// Answers what the command line asks besides the two paths: "--help" or "-h" alone prints
/// "usage: <program> LLAMA_LIBRARY MODEL" and `description` on standard output, "--version" alone
/// the version line; both give exit code 0. Any other count of arguments prints the usage on
/// standard error and gives exit code 2. None when `argv` holds the two paths.
std::optional<int> answerCommandLine(int argc, char** argv, const char* program, const char* description);

}  // namespace jorvalen::native
