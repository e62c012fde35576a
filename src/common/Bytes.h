// A run of bytes: a frame, a report's data, an image, a record. One name for it across the loader,
// the image tools and the simulated device, so their byte runs pass between them unconverted.
#pragma once

#include <cstdint>
#include <vector>

namespace brenvo {

using Bytes = std::vector<std::uint8_t>;

}  // namespace brenvo
