// Writing records out as Intel HEX text, for the tools that make firmware files.
#pragma once

#include <ostream>

#include "IntelHex.h"

namespace brenvo {

// One line per record, ":" and the record's binary form in upper-case hex digits (its checksum
// computed here, so the records' own need not be set). False when the stream failed.
bool WriteIntelHex(std::ostream& out, const HexFile& hex);

}  // namespace brenvo
