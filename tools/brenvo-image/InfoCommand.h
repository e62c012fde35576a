// brenvo-image info: an image's header shown, and the image checked as the loader checks it before
// programming.
#pragma once

#include <string>
#include <vector>

namespace brenvo::imagetool {

// `args` are the arguments after the program's name, the command first.
int Info(const std::vector<std::string>& args);

}  // namespace brenvo::imagetool
