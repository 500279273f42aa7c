// Runs a shell command line for a test: what it wrote to standard output, and how it ended.
#pragma once
#include <string>

namespace test {

// The command's standard output; `status`, when given, gets pclose's status (-1 when it could
// not be started).
std::string shell_output(const std::string& command, int* status = nullptr);

}  // namespace test
