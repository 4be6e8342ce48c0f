/*
 * Checks the analysis of a firmware image held in memory: recognising a header and its layout,
 * scanning text for version lines, and locating the payload. Most header and scan tests call
 * DetectHeader or ScanVersionText directly on hand-made bytes, while the analysis tests go through
 * AnalyseImage, which combines both with the marker search. Images from the writer are used for
 * round trips, and headers laid out by hand keep a mistake shared by writer and reader from going
 * unnoticed. Whether the bytes came from a file or a resource is passed along, because the two are
 * split into lines differently.
 */
#include "firmware/fw_image.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware/image_writer.h"

namespace rk {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes FromText(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// Overwrites bytes in place without growing the image or checking bounds, so offset plus count
// must lie within it.
void Put(Bytes& image, std::size_t offset, std::initializer_list<std::uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(offset));
}

std::string Triple(const CRkVersionInfo& v) {
    return std::to_string(v.GetMajor()) + "." + std::to_string(v.GetMinor()) + "." +
           std::to_string(v.GetRevision());
}

// A second-layout header written byte by byte, independent of the image writer.
Bytes SecondLayoutHeader() {
    // The filler is not zero, so a field read from a wrong offset gives a conspicuous value
    // instead of a harmless 0.
    Bytes image(128, 0xEE);
    Put(image, 20, {'R', 'K', 'M', 'P'});
    // The flags are stored low byte first: 00 01 reads as 0x0100. The version numbers further on
    // have their high byte first.
    Put(image, 26, {0x00, 0x01});
    Put(image, 52, {'k', 'v', 'l', 'n'});
    return image;
}

TEST(FwImageHeader, SecondLayoutVersionsAreBcdWords) {
    Bytes image = SecondLayoutHeader();
    // Each number takes four bytes, of which the first two hold four decimal digits, high byte
    // first, and the other two are zero here. Product starts at 64 and component at 76; in the
    // latter, 09 68 reads as 968.
    Put(image, 64, {0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00});
    Put(image, 76, {0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x09, 0x68, 0x00, 0x00});
    const RkImageHeader header = DetectHeader(image);
    EXPECT_EQ(header.format, FormatHeaderV2);
    EXPECT_EQ(header.signature, "RKMP");
    EXPECT_EQ(header.flags, 0x0100);
    EXPECT_EQ(Triple(header.product), "1.1.3");
    EXPECT_EQ(Triple(header.component), "5.0.968");
}

// RKMP alone means the first layout, and the second signature at offset 52 turns it into the
// second. RSRC stays with the first layout even when that signature is present. The comparison is
// case-sensitive, and an unknown first signature makes the image text whatever stands at 52.
TEST(FwImageHeader, FirstLayoutBySignature) {
    struct Case {
        const char* signature;
        bool secondSignature;
        RkImageFormat expected;
    };
    for (const Case& c : {Case{"RKMP", false, FormatHeaderV1}, Case{"RSRC", false, FormatHeaderV1},
                          Case{"RSRC", true, FormatHeaderV1}, Case{"RKMP", true, FormatHeaderV2},
                          Case{"rkmp", false, FormatText}, Case{"XXXX", true, FormatText}}) {
        Bytes image(96, 0);
        Put(image, 20,
            {std::uint8_t(c.signature[0]), std::uint8_t(c.signature[1]),
             std::uint8_t(c.signature[2]), std::uint8_t(c.signature[3])});
        if (c.secondSignature) {
            Put(image, 52, {'k', 'v', 'l', 'n'});
        }
        // In the first layout the versions start at 24 and 36. The second layout keeps its flags
        // at 26, inside this range, so the values are checked for the first layout only.
        Put(image, 24, {0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00});
        Put(image, 36, {0x00, 0x04, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x01, 0x23, 0x00, 0x00});
        const RkImageHeader header = DetectHeader(image);
        EXPECT_EQ(header.format, c.expected) << c.signature << " " << c.secondSignature;
        if (c.expected == FormatHeaderV1) {
            EXPECT_EQ(Triple(header.product), "1.2.3");
            EXPECT_EQ(Triple(header.component), "4.5.123");
            EXPECT_EQ(header.flags, 0) << "the first layout has no flags";
        }
    }
}

TEST(FwImageHeader, ShorterThanHeaderIsText) {
    Bytes image = SecondLayoutHeader();
    // 95 bytes are one short of a full header, so even correct signatures do not count. Growing to
    // 96 appends a zero byte and leaves the signatures as they were.
    image.resize(95);
    EXPECT_EQ(DetectHeader(image).format, FormatText);
    image.resize(96);
    EXPECT_EQ(DetectHeader(image).format, FormatHeaderV2);
}

TEST(FwImageHeader, WriterRoundTrip) {
    EXPECT_EQ(EncodeBcd(968), 0x6809) << "stored bytes 09 68";
    // 9999 is the largest number that four decimal digits can hold.
    EXPECT_EQ(CRkVersionInfo::DecodeBcd(EncodeBcd(9999)), 9999);
    const Bytes body = DeterministicBytes(42, 300);
    for (RkImageFormat layout : {FormatHeaderV1, FormatHeaderV2}) {
        const Bytes image =
            BuildHeaderImage({layout, "RKMP", 0xBEEF, {12, 345, 6789}, {9, 0, 1}}, body);
        ASSERT_EQ(image.size(), 96 + body.size());
        const RkImageInfo info = AnalyseImage(image, RkTextSource::kFile);
        EXPECT_EQ(info.header.format, layout);
        EXPECT_EQ(Triple(info.product), "12.345.6789");
        EXPECT_EQ(Triple(info.component), "9.0.1");
        // The first layout has no place for flags, so the 0xBEEF handed to the writer is lost and
        // reads back as 0.
        EXPECT_EQ(info.header.flags, layout == FormatHeaderV2 ? 0xBEEF : 0);
        EXPECT_EQ(info.format, FormatWhole);
        EXPECT_EQ(info.payloadOffset, 0u);
        EXPECT_EQ(info.payloadSize, image.size());
    }
}

TEST(FwImageHeader, DeterministicBytesAreStable) {
    const Bytes a = DeterministicBytes(7, 1001);
    EXPECT_EQ(a, DeterministicBytes(7, 1001));
    EXPECT_NE(a, DeterministicBytes(8, 1001));
    // The requested length does not influence the bytes: a shorter run is a prefix of a longer one
    // with the same seed.
    EXPECT_EQ(Bytes(a.begin(), a.begin() + 500), DeterministicBytes(7, 500));
}

// One scan with its expected outcome. A version that was not found is expected as 0.0.0, so the
// state is what tells a missing version from one that reads as zero. The text is a std::string
// because some cases contain zero bytes.
struct ScanCase {
    const char* name;
    std::string text;
    RkTextSource source;
    RkVersionState state;
    const char* product;
    const char* component;
};

TEST(FwImageTextScan, Cases) {
    // The version text has 22 characters, so 57 spaces bring the line to 79, the longest that a
    // file line may be. One more space ends the scan.
    const std::string line79 = "Product Version: 1.2.3" + std::string(79 - 22, ' ');
    const std::string line80 = line79 + " ";
    // Texts with a zero byte inside pass their length, 49, since construction from a plain literal
    // would stop at that byte. In the 16-bit case 65537 wraps to 1 and -1 becomes 65535.
    // 99999999999 also gives 65535, although its own low 16 bits are 59391, so it is clamped to an
    // integer limit before the cut.
    const ScanCase cases[] = {
        {"product first, file", "x\r\nProduct Version: 1.2.3\r\nComponent Version: 4.5.6\r\n",
         RkTextSource::kFile, kVersionsBoth, "1.2.3", "4.5.6"},
        {"component first, file", "Component Version: 4.5.6\nProduct Version: 1.2.3\n",
         RkTextSource::kFile, kVersionsBoth, "1.2.3", "4.5.6"},
        {"component first, resource", "Component Version: 4.5.6\r\nProduct Version: 1.2.3\r\n",
         RkTextSource::kResource, kVersionsBoth, "1.2.3", "4.5.6"},
        {"only component", "Component Version: 4.5.6\n", RkTextSource::kFile,
         kVersionsComponentOnly, "0.0.0", "4.5.6"},
        {"only product", "Product Version: 1.2.3\n", RkTextSource::kFile, kVersionsProductOnly,
         "1.2.3", "0.0.0"},
        // A bound image is split at carriage returns only: one line, the product label first.
        {"line feeds in a resource", "Product Version: 1.2.3\nComponent Version: 4.5.6\n",
         RkTextSource::kResource, kVersionsProductOnly, "1.2.3", "0.0.0"},
        {"79 characters fit a file line", line79 + "\nComponent Version: 4.5.6\n",
         RkTextSource::kFile, kVersionsBoth, "1.2.3", "4.5.6"},
        {"80 characters end the file scan", line80 + "\nComponent Version: 4.5.6\n",
         RkTextSource::kFile, kVersionsNone, "0.0.0", "0.0.0"},
        {"a long line ends the scan after a version",
         "Component Version: 4.5.6\n" + std::string(200, 'x') + "\nProduct Version: 1.2.3\n",
         RkTextSource::kFile, kVersionsComponentOnly, "0.0.0", "4.5.6"},
        {"no line limit in a resource",
         std::string(300, 'x') + "\rProduct Version: 1.2.3\rComponent Version: 4.5.6\r",
         RkTextSource::kResource, kVersionsBoth, "1.2.3", "4.5.6"},
        {"a resource's text ends at a zero byte",
         std::string("Product Version: 1.2.3\r\0Component Version: 4.5.6\r", 49),
         RkTextSource::kResource, kVersionsProductOnly, "1.2.3", "0.0.0"},
        {"a file line ends at a zero byte",
         std::string("Product Version:\0 1.2.3\nComponent Version: 4.5.6\n", 49),
         RkTextSource::kFile, kVersionsComponentOnly, "0.0.0", "4.5.6"},
        {"label with only white space is ignored",
         "Product Version:   \t\nComponent Version: 4.5.6\nProduct Version: 7.8.9\n",
         RkTextSource::kFile, kVersionsBoth, "7.8.9", "4.5.6"},
        {"unreadable numbers are 0", "Product Version: 3.x.1\nComponent Version: abc\n",
         RkTextSource::kFile, kVersionsBoth, "3.0.0", "0.0.0"},
        {"numbers keep their low 16 bits",
         "Product Version: 65537.99999999999.-1\nComponent Version: 1.2.3\n", RkTextSource::kFile,
         kVersionsBoth, "1.65535.65535", "1.2.3"},
        {"label anywhere in the line",
         "  ** Product Version:2.0.1 (beta)\r\n"
         "Component Version:\t2.0.7\r\n",
         RkTextSource::kFile, kVersionsBoth, "2.0.1", "2.0.7"},
        {"product label wins in a line holding both",
         "Component Version: 4.5.6 Product Version: 1.2.3\n", RkTextSource::kFile,
         kVersionsProductOnly, "1.2.3", "0.0.0"},
        {"no text", "", RkTextSource::kFile, kVersionsNone, "0.0.0", "0.0.0"},
    };
    for (const ScanCase& c : cases) {
        const RkVersionText scan = ScanVersionText(FromText(c.text), c.source);
        EXPECT_EQ(scan.state, c.state) << c.name;
        EXPECT_EQ(Triple(scan.product), c.product) << c.name;
        EXPECT_EQ(Triple(scan.component), c.component) << c.name;
    }
}

TEST(FwImageAnalyse, TextPayloadBehindTheFirstMarker) {
    // The payload itself begins with the five marker bytes. Searching for the last marker would
    // leave only the final two bytes, 00 FF, instead of all seven.
    const Bytes payload = {0x1A, 'R', 'K', 'M', 'P', 0x00, 0xFF};  // a second marker is payload
    const std::vector<std::string> lines = {"Product Version: 1.2.3", "Component Version: 1.2.4"};
    const Bytes image = BuildTextImage(lines, "\r\n", payload);
    for (RkTextSource source : {RkTextSource::kFile, RkTextSource::kResource}) {
        const RkImageInfo info = AnalyseImage(image, source);
        EXPECT_EQ(info.result, RKERR_SUCCESS);
        EXPECT_EQ(info.format, FormatTextPayload);
        EXPECT_EQ(info.versionState, kVersionsBoth);
        EXPECT_EQ(info.payloadOffset, image.size() - payload.size());
        EXPECT_EQ(info.payloadSize, payload.size());
    }
}

TEST(FwImageAnalyse, Failures) {
    // Versions but no marker: no payload.
    const RkImageInfo noMarker = AnalyseImage(
        FromText("Product Version: 1.2.3\nComponent Version: 1.2.4\n"), RkTextSource::kFile);
    // A missing marker and an empty payload have different codes: RKERR_FW_FILE_READ when versions
    // were found but no marker follows, RKERR_FW_FILE_OPEN when there is nothing to send.
    EXPECT_EQ(noMarker.result, RKERR_FW_FILE_READ);
    EXPECT_EQ(noMarker.format, FormatText);
    EXPECT_EQ(noMarker.payloadSize, 0u);

    // One version is enough to look for the marker.
    EXPECT_EQ(AnalyseImage(FromText("Product Version: 1.2.3\n"), RkTextSource::kFile).result,
              RKERR_FW_FILE_READ);

    // Neither a header nor versions: the whole image is the payload.
    const RkImageInfo plain = AnalyseImage(FromText("just bytes\x1ARKMP"), RkTextSource::kFile);
    EXPECT_EQ(plain.result, RKERR_SUCCESS);
    EXPECT_EQ(plain.format, FormatWhole);
    // Ten characters plus the five marker bytes. Without a version line the marker is not looked
    // for, so it stays part of the payload.
    EXPECT_EQ(plain.payloadSize, 15u);

    // Nothing to send: an empty image, or a preamble with nothing behind its marker.
    EXPECT_EQ(AnalyseImage({}, RkTextSource::kFile).result, RKERR_FW_FILE_OPEN);
    const std::vector<std::string> lines = {"Product Version: 1.2.3"};
    EXPECT_EQ(AnalyseImage(BuildTextImage(lines, "\n", {}), RkTextSource::kFile).result,
              RKERR_FW_FILE_OPEN);
}

// The result is the offset just behind the marker, or -1 if no complete marker exists. A marker at
// the very end gives the text's length, 5, which means an empty payload. In the last text the
// first 0x1A is a false start, so the search must try again from the second: 1 + 5 = 6.
TEST(FwImageAnalyse, MarkerSplitAtTheEnd) {
    EXPECT_EQ(FindPayloadAfterMarker(FromText("abc\x1ARKM")), -1);
    EXPECT_EQ(FindPayloadAfterMarker(FromText("\x1ARKMP")), 5);
    EXPECT_EQ(FindPayloadAfterMarker(FromText("\x1A\x1ARKMPx")), 6);
}

}  // namespace
}  // namespace rk
