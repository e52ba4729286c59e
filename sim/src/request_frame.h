// How the bus cuts the bytes it reads into request frames, declared here so that
// the simulator's fuzz target can reach it as well as the bus.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zetsim::detail {

// Length of the request frame at the start of b: 0 while not yet known, SIZE_MAX
// for function codes whose length only silence can tell.
size_t frame_length(const std::vector<uint8_t>& b);

}  // namespace zetsim::detail
