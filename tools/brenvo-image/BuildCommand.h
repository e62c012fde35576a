// brenvo-image build: an Intel HEX file made into the firmware image that the loader programs,
// checked as the loader checks it, and written whole over its target.
#pragma once

#include <string>
#include <vector>

namespace brenvo::imagetool {

// `args` are the arguments after the program's name, the command first.
int Build(const std::vector<std::string>& args);

}  // namespace brenvo::imagetool
