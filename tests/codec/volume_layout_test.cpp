#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "codec/fat/volume_label.h"
#include "codec/fat/volume_layout.h"

namespace {

std::vector<std::uint8_t> Text(std::string_view s) {
    return {s.begin(), s.end()};
}

// The label entry of "HALCYRA" at the start of `size` zero bytes.
std::vector<std::uint8_t> LabelEntry(std::size_t size) {
    std::vector<std::uint8_t> bytes(size, 0);
    const std::string_view name = "HALCYRA    ";
    std::copy(name.begin(), name.end(), bytes.begin());
    bytes[11] = 0x08;
    return bytes;
}

TEST(VolumeLabelTest, PadsWithSpacesAndRefusesWhatNoShortNameHolds) {
    rk::VolumeLabel label{};
    ASSERT_EQ(rk::MakeVolumeLabel(Text("HALCYRA"), &label), RKERR_SUCCESS);
    EXPECT_EQ(std::string(label.begin(), label.end()), "HALCYRA    ");
    ASSERT_EQ(rk::MakeVolumeLabel(Text("MY DRIVE_01"), &label), RKERR_SUCCESS);
    EXPECT_EQ(std::string(label.begin(), label.end()), "MY DRIVE_01");
    for (const std::string_view bad : std::initializer_list<std::string_view>{
             "", "TWELVE CHARS", "halcyra", " LEADING", "A.B", "A*B", std::string_view("A\0B", 3),
             "\xC3\x84PFEL"}) {
        EXPECT_EQ(rk::MakeVolumeLabel(Text(bad), &label), RKERR_INVALID_REQUEST) << bad;
    }
}

TEST(VolumeLabelTest, DirectoryEntryHasTheNameAndTheLabelAttributeOnly) {
    rk::VolumeLabel label{};
    ASSERT_EQ(rk::MakeVolumeLabel(Text("HALCYRA"), &label), RKERR_SUCCESS);
    CRkByteArray sector(512);
    ASSERT_EQ(sector.Fill(0xEE), RKERR_SUCCESS);
    ASSERT_EQ(rk::FillVolumeLabelEntry(sector, label), RKERR_SUCCESS);
    std::vector<std::uint8_t> expected = LabelEntry(32);
    expected.resize(512, 0xEE);  // the rest of the sector is not the entry's
    EXPECT_EQ(std::vector<std::uint8_t>(sector.Data(), sector.Data() + 512), expected);
    CRkByteArray tooShort(31);
    EXPECT_EQ(rk::FillVolumeLabelEntry(tooShort, label), RKERR_INVALID_REQUEST);
}

struct AreaPlace {
    std::string_view name;
    std::uint64_t first, last;
};

std::vector<AreaPlace> Places(const std::vector<rk::LayoutArea>& areas) {
    std::vector<AreaPlace> places;
    for (const rk::LayoutArea& a : areas) {
        places.push_back({a.name, a.firstSector, a.firstSector + a.sectorCount - 1});
    }
    return places;
}

bool operator==(const AreaPlace& a, const AreaPlace& b) {
    return a.name == b.name && a.first == b.first && a.last == b.last;
}

void PrintTo(const AreaPlace& a, std::ostream* os) {
    *os << a.name << " " << a.first << "-" << a.last;
}

rk::VolumeLabel Halcyra() {
    rk::VolumeLabel label{};
    EXPECT_EQ(rk::MakeVolumeLabel(Text("HALCYRA"), &label), RKERR_SUCCESS);
    return label;
}

TEST(VolumeLayoutTest, Fat16DrivePhysicalSectors) {
    CRkSDisk disk(1000000, 512, 0);
    std::vector<rk::LayoutArea> areas;
    ASSERT_EQ(rk::BuildVolumeLayout(disk, Halcyra(), &areas), RKERR_SUCCESS);
    EXPECT_EQ(Places(areas), (std::vector<AreaPlace>{{"master boot record", 0, 0},
                                                     {"zero", 1, 49},
                                                     {"boot sector", 50, 50},
                                                     {"FAT 1", 51, 112},
                                                     {"FAT 2", 113, 174},
                                                     {"root directory", 175, 238}}));
    EXPECT_EQ(rk::LayoutEnd(areas), 239u);
    // Sector contents: the disk's images (the boot sector now with its label), FAT heads, the
    // label entry; zero areas carry no bytes.
    EXPECT_EQ(areas[0].firstSectorBytes,
              std::vector<std::uint8_t>(disk.GetMbr().Data(), disk.GetMbr().Data() + 512));
    EXPECT_TRUE(areas[1].firstSectorBytes.empty());
    EXPECT_EQ(
        std::string(areas[2].firstSectorBytes.begin() + 43, areas[2].firstSectorBytes.begin() + 54),
        "HALCYRA    ");
    std::vector<std::uint8_t> fatHead = {0xF8, 0xFF, 0xFF, 0xFF};
    fatHead.resize(512, 0);
    EXPECT_EQ(areas[3].firstSectorBytes, fatHead);
    EXPECT_EQ(areas[4].firstSectorBytes, fatHead);
    EXPECT_EQ(areas[5].firstSectorBytes, LabelEntry(512));
}

TEST(VolumeLayoutTest, Fat32DrivePhysicalSectors) {
    CRkSDisk disk(1000000, 512, 2);
    std::vector<rk::LayoutArea> areas;
    ASSERT_EQ(rk::BuildVolumeLayout(disk, Halcyra(), &areas), RKERR_SUCCESS);
    EXPECT_EQ(Places(areas), (std::vector<AreaPlace>{{"master boot record", 0, 0},
                                                     {"zero", 1, 49},
                                                     {"boot sector", 50, 50},
                                                     {"FSInfo", 51, 51},
                                                     {"third boot sector", 52, 52},
                                                     {"zero", 53, 55},
                                                     {"backup boot sector", 56, 56},
                                                     {"FSInfo copy", 57, 57},
                                                     {"third boot sector copy", 58, 58},
                                                     {"zero", 59, 81},
                                                     {"FAT 1", 82, 1057},
                                                     {"FAT 2", 1058, 2033},
                                                     {"root directory", 2034, 2041}}));
    EXPECT_EQ(areas[2].firstSectorBytes, areas[6].firstSectorBytes);  // backup = boot sector
    EXPECT_EQ(areas[3].firstSectorBytes, areas[7].firstSectorBytes);
    EXPECT_EQ(areas[4].firstSectorBytes, areas[8].firstSectorBytes);
    std::vector<std::uint8_t> fatHead = {0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF,
                                         0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F};
    fatHead.resize(512, 0);
    EXPECT_EQ(areas[10].firstSectorBytes, fatHead);
    EXPECT_EQ(areas[11].firstSectorBytes, fatHead);
}

TEST(VolumeLayoutTest, LargerSectorsCarryTheImagesAtTheirStart) {
    CRkSDisk disk(1000000, 2048, 0);
    ASSERT_EQ(disk.GetErrorCode(), RKERR_SUCCESS);
    std::vector<rk::LayoutArea> areas;
    ASSERT_EQ(rk::BuildVolumeLayout(disk, Halcyra(), &areas), RKERR_SUCCESS);
    for (const rk::LayoutArea& a : areas) {
        EXPECT_TRUE(a.firstSectorBytes.empty() || a.firstSectorBytes.size() == 2048) << a.name;
    }
    const std::vector<std::uint8_t>& boot = areas[2].firstSectorBytes;
    EXPECT_EQ(boot[510], 0x55);
    EXPECT_EQ(boot[511], 0xAA);
    EXPECT_EQ(std::vector<std::uint8_t>(boot.begin() + 512, boot.end()),
              std::vector<std::uint8_t>(2048 - 512, 0));
    EXPECT_EQ(disk.GetRootDirSectors(), 16u);  // 1024 entries of 32 bytes
}

TEST(VolumeLayoutTest, RefusesAFailedDisk) {
    CRkSDisk disk(4000, 512, 0);
    std::vector<rk::LayoutArea> areas;
    EXPECT_EQ(rk::BuildVolumeLayout(disk, Halcyra(), &areas), RKERR_INVALID_REQUEST);
    EXPECT_TRUE(areas.empty());
}

}  // namespace
