// Where no way of starting this program again is built yet (Windows: CreateProcess with the two
// pipes belongs here): --all then says so for each device, and single runs are unaffected.
#include "ChildProcess.h"

namespace brenvo::flash {

std::unique_ptr<IChildProcess> StartChild(const std::string& program,
                                          const std::vector<std::string>& args, ChildLineSink sink,
                                          std::string& error) {
    (void)program;
    (void)args;
    (void)sink;
    error = "starting a run per device is not built for this system yet";
    return nullptr;
}

}  // namespace brenvo::flash
