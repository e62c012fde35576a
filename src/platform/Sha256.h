// SHA-256 of a byte string, as lower-case hexadecimal: what the end-of-run report names an image
// by, so a line's records can be matched with the file that was released.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brenvo::flash {

// Nothing when the digest could not be computed (the crypto library failed).
std::optional<std::string> Sha256Hex(const std::vector<std::uint8_t>& bytes);

}  // namespace brenvo::flash
