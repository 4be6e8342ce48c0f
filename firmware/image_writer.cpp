/*
 * Lays out firmware images as byte vectors, either a fixed-size binary header followed by a body,
 * or text lines followed by the payload marker and a payload. Header fields are written at fixed
 * offsets into a zero-filled buffer, and the check bytes are computed from them last. One
 * generator, advanced through a state its caller holds, supplies both the check bytes and the
 * reproducible filler data.
 */
#include "firmware/image_writer.h"

#include <algorithm>
#include <cstring>

namespace rk {
namespace {

// Overwrites two bytes in place and never grows the vector, so offset + 1 must already lie inside
// it.
void PutU16(std::vector<std::uint8_t>& out, std::size_t offset, std::uint16_t value) {
    out[offset] = static_cast<std::uint8_t>(value & 0xFF);
    out[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

// Three 32-bit little-endian words whose low halves hold BCD digits; the high halves stay 0.
void PutVersion(std::vector<std::uint8_t>& out, std::size_t offset, const RkVersionTriple& v) {
    PutU16(out, offset, EncodeBcd(v.major));
    PutU16(out, offset + 4, EncodeBcd(v.minor));
    PutU16(out, offset + 8, EncodeBcd(v.revision));
}

void PutText(std::vector<std::uint8_t>& out, std::size_t offset, std::string_view text) {
    std::memcpy(out.data() + offset, text.data(), text.size());
}

// splitmix64: small, fast and fully specified, so the samples are the same everywhere.
std::uint64_t NextRandom(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

}  // namespace

// For 1234 the high digits give 0x12 and the low ones 0x34, so the result is 0x3412, which PutU16
// stores as the bytes 12 34. Only the last four digits count: 12345 encodes like 2345.
std::uint16_t EncodeBcd(std::uint16_t number) {
    const unsigned n = number % 10000u;
    const unsigned high = ((n / 1000) << 4) | ((n / 100) % 10);
    const unsigned low = (((n / 10) % 10) << 4) | (n % 10);
    return static_cast<std::uint16_t>(high | (low << 8));
}

std::vector<std::uint8_t> BuildHeaderImage(const RkHeaderFields& fields,
                                           std::span<const std::uint8_t> body) {
    std::vector<std::uint8_t> image(kImageHeaderSize, 0);
    // Cut to four bytes because the first layout's product version starts right behind, at 24; a
    // shorter signature leaves zeros.
    PutText(image, kSignatureOffset, fields.signature.substr(0, 4));
    if (fields.layout == FormatHeaderV2) {
        PutU16(image, kFlagsOffset, fields.flags);
        PutText(image, kSecondSignatureOffset, kSignatureKvln);
        PutVersion(image, 64, fields.product);
        PutVersion(image, 76, fields.component);
    } else {
        // Flags are not written here: offset 26 is the upper half of the word holding the
        // product's major number. Offset 52 stays zero, so no second signature appears and the
        // image reads as the first layout.
        PutVersion(image, 24, fields.product);
        PutVersion(image, 36, fields.component);
    }
    // Check bytes: a running mix of the header behind them.
    std::uint64_t state = 0x5EED;
    // Runs after every field is in place, since a later change would not be reflected in bytes 0
    // to 19. The body does not enter the mix.
    for (std::size_t i = kSignatureOffset; i < kImageHeaderSize; ++i) {
        state = state * 131 + image[i];
    }
    for (std::size_t i = 0; i < kSignatureOffset; ++i) {
        image[i] = static_cast<std::uint8_t>(NextRandom(state));
    }
    image.insert(image.end(), body.begin(), body.end());
    return image;
}

std::vector<std::uint8_t> BuildTextImage(std::span<const std::string> lines,
                                         std::string_view lineEnd,
                                         std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> image;
    for (const std::string& line : lines) {
        image.insert(image.end(), line.begin(), line.end());
        image.insert(image.end(), lineEnd.begin(), lineEnd.end());
    }
    // A reader takes the first marker as the end of the text, so the lines must not contain one
    // themselves.
    image.insert(image.end(), kTextPayloadMarker.begin(), kTextPayloadMarker.end());
    image.insert(image.end(), payload.begin(), payload.end());
    return image;
}

std::vector<std::uint8_t> DeterministicBytes(std::uint64_t seed, std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    std::uint64_t state = seed;
    // Each generator value yields up to eight bytes, lowest first whatever the host's byte order.
    // A size of 10 draws two values and uses two bytes of the second.
    for (std::size_t i = 0; i < size; i += 8) {
        const std::uint64_t value = NextRandom(state);
        for (std::size_t k = 0; k < 8 && i + k < size; ++k) {
            bytes[i + k] = static_cast<std::uint8_t>(value >> (8 * k));
        }
    }
    return bytes;
}

}  // namespace rk
