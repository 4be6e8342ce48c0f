// Whole transfers on a file descriptor: the loops every caller would otherwise write again
// (short reads and writes, a signal in between).
#pragma once

#include <cstdint>
#include <span>

namespace rk {

// Reads exactly `data.size()` bytes: 0, an errno value, or EIO when the file ends first.
int RkReadFully(int fd, std::span<std::uint8_t> data);
// Writes all of `data`: 0, an errno value, or EIO when the descriptor takes nothing more.
int RkWriteFully(int fd, std::span<const std::uint8_t> data);

}  // namespace rk
