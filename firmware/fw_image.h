// The firmware image container as the player's updater reads it: a 96-byte binary header in one
// of two layouts, or a text preamble with the version lines ended by the bytes 0x1A "RKMP".
// Everything here works on bytes in memory and needs no configuration, so the component, the
// image inspector and the fuzzer share one parser. Nothing beyond the named header fields is
// interpreted: the payload goes to the player as it is.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "framework/result.h"
#include "framework/version_info.h"

namespace rk {

// Image formats. The first three describe what the header detection found; after the payload
// has been taken the format says where it came from.
enum RkImageFormat : std::int32_t {
    FormatText = 1,         // no binary header recognised (yet)
    FormatTextPayload = 2,  // payload taken from behind the text preamble
    FormatWhole = 4,        // payload is the whole image
    FormatHeaderV1 = 6,     // "RSRC" at 20, or "RKMP" at 20 without "kvln" at 52
    FormatHeaderV2 = 7,     // "RKMP" at 20 and "kvln" at 52
};

// Which versions were found.
enum RkVersionState : std::int32_t {
    kVersionsProductOnly = 0,
    kVersionsComponentOnly = 1,
    kVersionsBoth = 2,
    kVersionsNone = 3,
};

// Where an image's text is read from. Files are read line by line up to a line feed, each line
// at most kMaxFileLine characters; bound images are split at carriage returns and end at their
// first zero byte.
enum class RkTextSource { kFile, kResource };

inline constexpr std::uint32_t kImageHeaderSize = 96;
// Largest image the updater takes: far above any real image, and small enough for one
// payload array. Larger files are refused as too big to hold.
inline constexpr std::uint64_t kMaxImageSize = 256ull * 1024 * 1024;
inline constexpr std::uint32_t kMaxFileLine = 79;
inline constexpr std::uint32_t kSignatureOffset = 20;
inline constexpr std::uint32_t kFlagsOffset = 26;
inline constexpr std::uint32_t kSecondSignatureOffset = 52;
inline constexpr std::string_view kSignatureRkmp = "RKMP";
inline constexpr std::string_view kSignatureRsrc = "RSRC";
inline constexpr std::string_view kSignatureKvln = "kvln";
// The marker that ends a text preamble: 0x1A followed by "RKMP".
inline constexpr std::string_view kTextPayloadMarker = "\x1ARKMP";
inline constexpr std::string_view kProductVersionLabel = "Product Version:";
inline constexpr std::string_view kComponentVersionLabel = "Component Version:";

// The fixed fields of a binary header.
struct RkImageHeader {
    RkImageFormat format = FormatText;  // FormatText when the bytes hold no known header
    std::string signature;              // the four bytes at 20 when a header was recognised
    std::uint16_t flags = 0;            // second layout only
    CRkVersionInfo product;
    CRkVersionInfo component;
    // Raw 16-bit BCD fields (product major, minor, revision, then component), for tools that
    // want to show fields whose nibbles are not decimal digits.
    std::uint16_t rawVersionFields[6] = {};
};

// Recognises the header in the first bytes of an image. Fewer than 96 bytes give FormatText.
RkImageHeader DetectHeader(std::span<const std::uint8_t> image);

// The result of the text scan.
struct RkVersionText {
    RkVersionState state = kVersionsNone;
    CRkVersionInfo product;
    CRkVersionInfo component;
    bool endedByLongLine = false;  // a file line longer than kMaxFileLine stopped the scan
};

// Scans the text preamble for "Product Version:" and "Component Version:" lines in either
// order; stops as soon as both were seen. A file line longer than kMaxFileLine ends the scan.
RkVersionText ScanVersionText(std::span<const std::uint8_t> image, RkTextSource source);

// Reads "%u.%u.%u" from `text`: numbers that cannot be read are 0. False when nothing but
// white space is there.
bool ParseVersionNumbers(std::string_view text, CRkVersionInfo* out);

// Offset just behind the first 0x1A "RKMP" marker, or -1 when the image has none.
std::int64_t FindPayloadAfterMarker(std::span<const std::uint8_t> image);

// Everything the updater learns from one image.
struct RkImageInfo {
    RkImageHeader header;               // header.format is the detected format (1, 6 or 7)
    RkImageFormat format = FormatText;  // after taking the payload: 2, 4, or 1 without payload
    RkVersionState versionState = kVersionsNone;
    CRkVersionInfo product;
    CRkVersionInfo component;
    bool scanEndedByLongLine = false;
    std::uint64_t payloadOffset = 0;
    std::uint64_t payloadSize = 0;
    // 0; RKERR_FW_FILE_OPEN for an empty image (no data); RKERR_FW_FILE_READ for a text
    // preamble without its 0x1A "RKMP" marker (then there is no payload).
    RkResult result = RKERR_SUCCESS;
};

// Header detection, versions (from the header, or from the text), and the payload's place.
RkImageInfo AnalyseImage(std::span<const std::uint8_t> image, RkTextSource source);

// The same analysis from an image's first bytes (at least kImageHeaderSize of them, or all)
// and its size, for an image whose header decides everything (its payload is all of it);
// nullopt when the head holds no header, and the whole image must be analysed.
std::optional<RkImageInfo> AnalyseHeaderImage(std::span<const std::uint8_t> head,
                                              std::uint64_t size);

const char* ImageFormatName(RkImageFormat format);

}  // namespace rk
