// The few values that are process-wide by design, kept in one place.
#pragma once

#include <atomic>
#include <cstdint>

namespace rk {

// Set from the command line ("romid"); when not 0 its low 16 bits replace the chip's ROM
// revision wherever the engine or the ROM-revision command asks for it.
inline std::atomic<std::int32_t>& RomIdOverride() {
    static std::atomic<std::int32_t> value{0};
    return value;
}

}  // namespace rk
