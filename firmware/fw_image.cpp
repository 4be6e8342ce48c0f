/*
 * Finds out what an image is, which versions it carries and where its payload lies. AnalyseImage()
 * first asks AnalyseHeaderImage() for a binary header, which settles everything; without one it
 * scans the text lines for version labels and, if it finds a version, looks for the marker in
 * front of the payload. Nothing here keeps state between calls, and payload positions are returned
 * as offsets into the caller's bytes.
 */
#include "firmware/fw_image.h"

#include <algorithm>
#include <cstring>

namespace rk {
namespace {

bool HasAt(std::span<const std::uint8_t> bytes, std::size_t offset, std::string_view text) {
    // The offset is tested first, since the unsigned subtraction after it would wrap for an offset
    // past the end.
    if (offset > bytes.size() || bytes.size() - offset < text.size()) {
        return false;
    }
    return std::memcmp(bytes.data() + offset, text.data(), text.size()) == 0;
}

// Does no bounds check, so the caller must know that offset + 1 lies inside the bytes. The bytes
// 0x34, 0x12 give 0x1234.
std::uint16_t Low16At(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

// A version stored as three 32-bit little-endian words whose low halves hold BCD digits.
void ReadBcdVersion(std::span<const std::uint8_t> header, std::size_t offset, CRkVersionInfo* out,
                    std::uint16_t* raw) {
    raw[0] = Low16At(header, offset);
    raw[1] = Low16At(header, offset + 4);
    raw[2] = Low16At(header, offset + 8);
    out->SetMajor(raw[0], true);
    out->SetMinor(raw[1], true);
    out->SetRevision(raw[2], true);
}

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// One unsigned number as the C library's "%u" reads it: white space, an optional sign, digits.
// Too large a number saturates; a minus sign negates modulo 2^32.
bool ReadUnsigned(std::string_view& text, std::uint32_t* out) {
    std::size_t i = 0;
    while (i < text.size() && IsSpace(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i >= text.size() || !IsDigit(text[i])) {
        return false;
    }
    std::uint64_t value = 0;
    while (i < text.size() && IsDigit(text[i])) {
        // Capped at each digit, so value * 10 + 9 always fits 64 bits: "4294967296" becomes
        // 0xFFFFFFFF, and so does "-1" through the negation below.
        value = std::min<std::uint64_t>(value * 10 + static_cast<unsigned>(text[i] - '0'),
                                        0xFFFFFFFFull);
        ++i;
    }
    auto result = static_cast<std::uint32_t>(value);
    *out = negative ? static_cast<std::uint32_t>(0u - result) : result;
    // Only a successful read moves the text on, leaving it at the separator that the caller checks
    // next.
    text.remove_prefix(i);
    return true;
}

// Applies one line of the preamble to the scan. The line ends at its first zero byte, as a C
// string would.
void ScanLine(std::string_view line, RkVersionText* scan) {
    line = line.substr(0, line.find('\0'));
    // A label counts anywhere in the line. The product label is tried first and ends the line's
    // handling, so a component label in the same line is not read.
    if (auto at = line.find(kProductVersionLabel); at != std::string_view::npos) {
        if (ParseVersionNumbers(line.substr(at + kProductVersionLabel.size()), &scan->product)) {
            // A repeated product label replaces the numbers but does not lose a component version
            // already seen: component only becomes both, and both stays both.
            scan->state = (scan->state == kVersionsComponentOnly || scan->state == kVersionsBoth)
                              ? kVersionsBoth
                              : kVersionsProductOnly;
        }
        return;
    }
    if (auto at = line.find(kComponentVersionLabel); at != std::string_view::npos) {
        if (ParseVersionNumbers(line.substr(at + kComponentVersionLabel.size()),
                                &scan->component)) {
            scan->state = (scan->state == kVersionsProductOnly || scan->state == kVersionsBoth)
                              ? kVersionsBoth
                              : kVersionsComponentOnly;
        }
    }
}

}  // namespace

RkImageHeader DetectHeader(std::span<const std::uint8_t> image) {
    RkImageHeader header;
    if (image.size() < kImageHeaderSize) {
        return header;
    }
    const bool rkmp = HasAt(image, kSignatureOffset, kSignatureRkmp);
    const bool rsrc = HasAt(image, kSignatureOffset, kSignatureRsrc);
    // Tested before the single-signature case, because an image with both signatures would satisfy
    // that one too and have its versions read from the wrong offsets.
    if (rkmp && HasAt(image, kSecondSignatureOffset, kSignatureKvln)) {
        header.format = FormatHeaderV2;
        header.flags = Low16At(image, kFlagsOffset);
        ReadBcdVersion(image, 64, &header.product, &header.rawVersionFields[0]);
        ReadBcdVersion(image, 76, &header.component, &header.rawVersionFields[3]);
    } else if (rkmp || rsrc) {
        header.format = FormatHeaderV1;
        ReadBcdVersion(image, 24, &header.product, &header.rawVersionFields[0]);
        ReadBcdVersion(image, 36, &header.component, &header.rawVersionFields[3]);
    } else {
        return header;
    }
    header.signature.assign(reinterpret_cast<const char*>(image.data()) + kSignatureOffset, 4);
    return header;
}

bool ParseVersionNumbers(std::string_view text, CRkVersionInfo* out) {
    // Blank text leaves `out` as it was. Anything else counts as a version, even without digits:
    // "1.2" gives 1, 2, 0 and "abc" gives 0, 0, 0.
    if (std::all_of(text.begin(), text.end(), IsSpace)) {
        return false;
    }
    std::uint32_t numbers[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            if (text.empty() || text.front() != '.') {
                break;
            }
            text.remove_prefix(1);
        }
        if (!ReadUnsigned(text, &numbers[i])) {
            break;
        }
    }
    out->SetMajor(numbers[0], false);
    out->SetMinor(numbers[1], false);
    out->SetRevision(numbers[2], false);
    return true;
}

RkVersionText ScanVersionText(std::span<const std::uint8_t> image, RkTextSource source) {
    RkVersionText scan;
    const std::string_view all(reinterpret_cast<const char*>(image.data()), image.size());
    if (source == RkTextSource::kResource) {
        // Carriage-return lines; the text ends at its first zero byte.
        const std::string_view text = all.substr(0, all.find('\0'));
        std::size_t start = 0;
        while (start < text.size() && scan.state != kVersionsBoth) {
            // Without a further carriage return the line runs to the end; start then passes the
            // size and ends the loop. In text with CR LF the line feed only begins the next line,
            // where the label search passes over it.
            const std::size_t end = std::min(text.find('\r', start), text.size());
            ScanLine(text.substr(start, end - start), &scan);
            start = end + 1;
        }
        return scan;
    }
    // Line-feed lines of at most kMaxFileLine characters; a longer one ends the scan, and so
    // does the end of the file.
    std::size_t start = 0;
    while (start < all.size() && scan.state != kVersionsBoth) {
        const std::size_t newline = all.find('\n', start);
        const std::size_t end = newline == std::string_view::npos ? all.size() : newline;
        // A line of exactly kMaxFileLine characters is still scanned. Versions found before a
        // longer one are kept.
        if (end - start > kMaxFileLine) {
            scan.endedByLongLine = true;
            break;
        }
        ScanLine(all.substr(start, end - start), &scan);
        start = end + 1;
    }
    return scan;
}

// Returns the offset just behind the first marker, or -1 without one. A marker at the very end
// gives image.size(), which the caller sees as an empty payload.
std::int64_t FindPayloadAfterMarker(std::span<const std::uint8_t> image) {
    const auto marker = std::span(reinterpret_cast<const std::uint8_t*>(kTextPayloadMarker.data()),
                                  kTextPayloadMarker.size());
    const auto at = std::search(image.begin(), image.end(), marker.begin(), marker.end());
    if (at == image.end()) {
        return -1;
    }
    return static_cast<std::int64_t>(at - image.begin()) + static_cast<std::int64_t>(marker.size());
}

// Takes the total size apart from the bytes, so that a caller can pass just the head of a large
// file; the payload is the whole image, header included.
std::optional<RkImageInfo> AnalyseHeaderImage(std::span<const std::uint8_t> head,
                                              std::uint64_t size) {
    RkImageInfo info;
    info.header = DetectHeader(head.first(std::min<std::size_t>(head.size(), kImageHeaderSize)));
    if (info.header.format == FormatText || size < kImageHeaderSize) {
        return std::nullopt;
    }
    info.product = info.header.product;
    info.component = info.header.component;
    info.versionState = kVersionsBoth;
    info.format = FormatWhole;
    info.payloadOffset = 0;
    info.payloadSize = size;  // never 0: the header is part of it
    return info;
}

RkImageInfo AnalyseImage(std::span<const std::uint8_t> image, RkTextSource source) {
    if (std::optional<RkImageInfo> header = AnalyseHeaderImage(image, image.size())) {
        return *header;
    }
    RkImageInfo info;
    info.header = DetectHeader(image);
    info.format = info.header.format;  // text: its versions are in its lines
    const RkVersionText scan = ScanVersionText(image, source);
    info.product = scan.product;
    info.component = scan.component;
    info.versionState = scan.state;
    info.scanEndedByLongLine = scan.endedByLongLine;

    // Without a version the marker is not looked for: all bytes are payload from offset 0, even if
    // the marker occurs among them.
    if (info.versionState == kVersionsNone) {
        info.format = FormatWhole;
        info.payloadOffset = 0;
        info.payloadSize = image.size();
    } else {
        const std::int64_t behind = FindPayloadAfterMarker(image);
        // One version found makes the text a preamble, which must end in the marker. Returning
        // here keeps the empty-payload test from replacing this result.
        if (behind < 0) {
            info.result = RKERR_FW_FILE_READ;
            return info;
        }
        info.format = FormatTextPayload;
        info.payloadOffset = static_cast<std::uint64_t>(behind);
        info.payloadSize = image.size() - info.payloadOffset;
    }
    // An image, or a preamble, with nothing behind it has no data to send.
    if (info.payloadSize == 0) {
        info.result = RKERR_FW_FILE_OPEN;
    }
    return info;
}

const char* ImageFormatName(RkImageFormat format) {
    switch (format) {
        case FormatText:
            return "text";
        case FormatTextPayload:
            return "text-prefixed";
        case FormatWhole:
            return "whole";
        case FormatHeaderV1:
            return "header-v1";
        case FormatHeaderV2:
            return "header-v2";
    }
    // Reached only for a value outside the listed formats.
    return "unknown";
}

}  // namespace rk
