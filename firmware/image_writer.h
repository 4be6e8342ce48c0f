// Builds firmware images in both header layouts and with a text preamble: our own sample
// images (made at build time) and the images the tests and the fuzzer start from. The payload
// bytes are opaque; only the fields the updater reads are laid out here.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "firmware/fw_image.h"

namespace rk {

struct RkVersionTriple {
    std::uint16_t major = 0;
    std::uint16_t minor = 0;
    std::uint16_t revision = 0;
};

struct RkHeaderFields {
    RkImageFormat layout = FormatHeaderV2;  // FormatHeaderV1 or FormatHeaderV2
    std::string_view signature = "RKMP";    // "RKMP", or "RSRC" in the first layout
    std::uint16_t flags = 0;                // second layout only
    RkVersionTriple product;
    RkVersionTriple component;
};

// Four decimal digits of `number` (0 to 9999) as a stored BCD field: the lower-address byte
// holds the two most significant digits. Returned as the field's little-endian 16-bit value.
std::uint16_t EncodeBcd(std::uint16_t number);

// A 96-byte header followed by `body`; the whole image is the payload the player receives.
// Bytes 0 to 19 hold a check value over the rest of the header, which the updater never reads.
std::vector<std::uint8_t> BuildHeaderImage(const RkHeaderFields& fields,
                                           std::span<const std::uint8_t> body);

// Text lines, each followed by `lineEnd`, then 0x1A "RKMP", then the payload.
std::vector<std::uint8_t> BuildTextImage(std::span<const std::string> lines,
                                         std::string_view lineEnd,
                                         std::span<const std::uint8_t> payload);

// `size` bytes from a fixed generator seeded with `seed`: the same on every host and build.
std::vector<std::uint8_t> DeterministicBytes(std::uint64_t seed, std::size_t size);

}  // namespace rk
