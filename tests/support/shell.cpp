// A command line run through popen, its output read to the end.
#include "tests/support/shell.h"

#include <cstdio>

namespace test {

std::string shell_output(const std::string& command, int* status) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) {
        if (status) *status = -1;
        return out;
    }
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    const int ended = ::pclose(p);
    if (status) *status = ended;
    return out;
}

}  // namespace test
