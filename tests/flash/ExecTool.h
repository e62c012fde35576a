// For a forked child of a test (POSIX): becomes `program` run on `args`, or ends with 127 when
// the program cannot be started.
#pragma once

#include <unistd.h>

#include <string>
#include <vector>

namespace brenvo::flash::test {

[[noreturn]] inline void ExecTool(const std::string& program, std::vector<std::string>& args) {
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
}

}  // namespace brenvo::flash::test
