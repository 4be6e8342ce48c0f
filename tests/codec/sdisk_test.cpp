#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "codec/fat/sdisk.h"

namespace {

std::uint64_t Le(const CRkByteArray& a, std::uint32_t offset, unsigned width) {
    std::uint64_t v = 0;
    for (unsigned i = 0; i < width; ++i) {
        v |= std::uint64_t{a.Data()[offset + i]} << (8 * i);
    }
    return v;
}

std::vector<std::uint8_t> Bytes(const CRkByteArray& a, std::uint32_t offset, std::uint32_t n) {
    return {a.Data() + offset, a.Data() + offset + n};
}

std::vector<std::uint8_t> Text(std::string_view s) {
    return {s.begin(), s.end()};
}

// A 512-byte sector built field by field from little-endian values, the way the published FAT
// and MBR layouts describe it; every byte not named is zero.
struct Sector {
    std::array<std::uint8_t, 512> bytes{};
    Sector& Put(std::uint32_t offset, std::uint64_t value, unsigned width) {
        for (unsigned i = 0; i < width; ++i) {
            bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
        }
        return *this;
    }
    Sector& Put(std::uint32_t offset, std::string_view text) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            bytes[offset + i] = static_cast<std::uint8_t>(text[i]);
        }
        return *this;
    }
    std::vector<std::uint8_t> Vector() const { return {bytes.begin(), bytes.end()}; }
};

// The layout examples, as (T, configured type) → figures of the volume.
struct Example {
    std::uint64_t t;
    std::uint16_t configured;
    std::uint16_t fsType;
    std::uint16_t c, h;
    std::uint8_t s;
    std::uint32_t p;
    std::uint32_t sectorsPerCluster, reserved, fatSize, rootDirSectors;
    std::uint8_t partitionType;
};

constexpr Example kExamples[] = {
    {1000000, 0, rk::kFsFat16, 80, 250, 50, 999950, 64, 1, 62, 64, 0x06},
    {1000000, 1, rk::kFsFat16, 80, 250, 50, 999950, 64, 1, 62, 64, 0x06},
    {1000000, 2, rk::kFsFat32, 80, 250, 50, 999950, 8, 32, 976, 8, 0x0B},
    {250000, 2, rk::kFsFat16, 0, 0, 0, 0, 32, 1, 31, 64, 0x06},  // geometry not given
    {30000, 0, rk::kFsFat16, 2, 250, 60, 29940, 4, 1, 30, 64, 0x06},
    {7864320, 0, rk::kFsFat32, 512, 256, 60, 7864260, 64, 32, 960, 64, 0x0B},
    {7864320, 1, rk::kFsFat32, 512, 256, 60, 7864260, 64, 32, 960, 64, 0x0B},
};

TEST(SDiskTest, LayoutExamples) {
    for (const Example& e : kExamples) {
        SCOPED_TRACE(testing::Message() << "T = " << e.t << ", configured " << e.configured);
        const CRkSDisk disk(e.t, 512, e.configured);
        ASSERT_EQ(disk.GetErrorCode(), RKERR_SUCCESS);
        EXPECT_EQ(disk.GetFsType(), e.fsType);
        const CRkByteArray& bs = disk.GetBootSector();
        if (e.c != 0) {
            EXPECT_EQ(disk.GetGeometry().cylinders, e.c);
            EXPECT_EQ(disk.GetGeometry().heads, e.h);
            EXPECT_EQ(disk.GetGeometry().sectorsPerTrack, e.s);
            EXPECT_EQ(disk.GetPartitionSectors(), e.p);
            EXPECT_EQ(Le(bs, 19, 2), e.fsType == rk::kFsFat16 && e.p < 65536 ? e.p : 0);
            EXPECT_EQ(Le(bs, 32, 4), e.fsType == rk::kFsFat32 || e.p >= 65536 ? e.p : 0);
            EXPECT_EQ(Le(disk.GetMbr(), 446 + 8, 4), e.s);
            EXPECT_EQ(Le(disk.GetMbr(), 446 + 12, 4), e.p);
        }
        EXPECT_EQ(Le(bs, 13, 1), e.sectorsPerCluster);
        EXPECT_EQ(Le(bs, 14, 2), e.reserved);
        EXPECT_EQ(Le(bs, e.fsType == rk::kFsFat32 ? 36 : 22, e.fsType == rk::kFsFat32 ? 4 : 2),
                  e.fatSize);
        EXPECT_EQ(disk.GetRootDirSectors(), e.rootDirSectors);
        EXPECT_EQ(disk.GetMbr().Data()[446 + 4], e.partitionType);
    }
}

TEST(SDiskTest, ConfiguredFat16AndAutomaticGiveTheSameSectors) {
    const CRkSDisk automatic(1000000, 512, 0);
    const CRkSDisk fat16(1000000, 512, 1);
    EXPECT_TRUE(automatic.GetMbr().IsEqual(fat16.GetMbr()));
    EXPECT_TRUE(automatic.GetBootSector().IsEqual(fat16.GetBootSector()));
}

TEST(SDiskTest, Fat16BootSectorAndMbrByteForByte) {
    CRkSDisk disk(1000000, 512, 0);
    ASSERT_EQ(disk.GetErrorCode(), RKERR_SUCCESS);
    Sector bs;
    bs.Put(0, 0x903EEB, 3).Put(3, "MSWIN4.1").Put(11, 512, 2).Put(13, 64, 1).Put(14, 1, 2);
    bs.Put(16, 2, 1).Put(17, 1024, 2).Put(19, 0, 2).Put(21, 0xF8, 1).Put(22, 62, 2);
    bs.Put(24, 50, 2).Put(26, 250, 2).Put(28, 50, 4).Put(32, 999950, 4);
    bs.Put(36, 0x80, 1).Put(38, 0x29, 1).Put(54, "FAT16   ").Put(510, 0xAA55, 2);
    EXPECT_EQ(Bytes(disk.GetBootSector(), 0, 512), bs.Vector());

    // The label goes into the boot sector too, the same 11 bytes as the directory entry's name.
    rk::VolumeLabel label{};
    ASSERT_EQ(rk::MakeVolumeLabel(Text("HALCYRA"), &label), RKERR_SUCCESS);
    ASSERT_EQ(disk.SetVolumeLabel(label), RKERR_SUCCESS);
    bs.Put(43, "HALCYRA    ");
    EXPECT_EQ(Bytes(disk.GetBootSector(), 0, 512), bs.Vector());

    // MBR: our code and marker bytes, one active FAT16 partition from sector 50, CHS
    // start 0/1/1 and end 79/249/50.
    const CRkByteArray& mbr = disk.GetMbr();
    EXPECT_EQ(Bytes(mbr, 0, 3), (std::vector<std::uint8_t>{0xFA, 0xEB, 0x1D}));
    EXPECT_EQ(Bytes(mbr, 32, 12), (std::vector<std::uint8_t>{0x33, 0xC0, 0xBC, 0x00, 0x7C, 0x8E,
                                                             0xD0, 0xFB, 0xCD, 0x18, 0xEB, 0xFE}));
    EXPECT_EQ(Bytes(mbr, 446, 16), (std::vector<std::uint8_t>{0x80, 1, 1, 0, 0x06, 249, 50, 79, 50,
                                                              0, 0, 0, 0x0E, 0x42, 0x0F, 0x00}));
    EXPECT_EQ(Bytes(mbr, 48, 398), std::vector<std::uint8_t>(398, 0));
    EXPECT_EQ(Bytes(mbr, 462, 48), std::vector<std::uint8_t>(48, 0));
    EXPECT_EQ(Bytes(mbr, 510, 2), (std::vector<std::uint8_t>{0x55, 0xAA}));
}

TEST(SDiskTest, Fat32BootSectorFsInfoAndThirdBootSectorByteForByte) {
    CRkSDisk disk(1000000, 512, 2);
    ASSERT_EQ(disk.GetErrorCode(), RKERR_SUCCESS);
    rk::VolumeLabel label{};
    ASSERT_EQ(rk::MakeVolumeLabel(Text("HALCYRA"), &label), RKERR_SUCCESS);
    ASSERT_EQ(disk.SetVolumeLabel(label), RKERR_SUCCESS);
    Sector bs;
    bs.Put(0, 0x903EEB, 3).Put(3, "MSWIN4.1").Put(11, 512, 2).Put(13, 8, 1).Put(14, 32, 2);
    bs.Put(16, 2, 1).Put(21, 0xF8, 1).Put(24, 50, 2).Put(26, 250, 2).Put(28, 50, 4);
    bs.Put(32, 999950, 4).Put(36, 976, 4).Put(44, 2, 4).Put(48, 1, 2).Put(50, 6, 2);
    bs.Put(64, 0x80, 1).Put(66, 0x29, 1).Put(71, "HALCYRA    ").Put(82, "FAT32   ");
    bs.Put(510, 0xAA55, 2);
    EXPECT_EQ(Bytes(disk.GetBootSector(), 0, 512), bs.Vector());

    Sector fsInfo;
    fsInfo.Put(0, 0x41615252, 4).Put(484, 0x61417272, 4).Put(488, 0xFFFFFFFF, 4);
    fsInfo.Put(492, 0xFFFFFFFF, 4).Put(508, 0xAA550000, 4);
    EXPECT_EQ(Bytes(disk.GetFsInfo(), 0, 512), fsInfo.Vector());
    Sector third;
    third.Put(510, 0xAA55, 2);
    EXPECT_EQ(Bytes(disk.GetBootSector3(), 0, 512), third.Vector());
    EXPECT_EQ(Bytes(disk.GetMbr(), 446, 16),
              (std::vector<std::uint8_t>{0x80, 1, 1, 0, 0x0B, 249, 50, 79, 50, 0, 0, 0, 0x0E, 0x42,
                                         0x0F, 0x00}));
}

TEST(SDiskTest, FatHeads) {
    CRkByteArray fat(16);
    ASSERT_EQ(fat.Fill(0x55), RKERR_SUCCESS);
    ASSERT_EQ(CRkSDisk(1000000, 512, 0).FillFatHead(fat), RKERR_SUCCESS);
    EXPECT_EQ(Bytes(fat, 0, 16),
              (std::vector<std::uint8_t>{0xF8, 0xFF, 0xFF, 0xFF, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55,
                                         0x55, 0x55, 0x55, 0x55, 0x55, 0x55}));
    ASSERT_EQ(CRkSDisk(1000000, 512, 2).FillFatHead(fat), RKERR_SUCCESS);
    EXPECT_EQ(Bytes(fat, 0, 16),
              (std::vector<std::uint8_t>{0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF,
                                         0xFF, 0x0F, 0x55, 0x55, 0x55, 0x55}));
    // Neither FAT16 nor FAT32 (an unknown configured type on a drive where it is taken).
    EXPECT_EQ(CRkSDisk(1000000, 512, 3).FillFatHead(fat), RKERR_INVALID_FILE_SYSTEM);
    CRkByteArray tooShort(8);
    EXPECT_EQ(CRkSDisk(1000000, 512, 2).FillFatHead(tooShort), RKERR_INVALID_REQUEST);
}

TEST(SDiskTest, RefusedLayouts) {
    struct Case {
        std::uint64_t t;
        std::uint32_t sectorSize;
        std::uint16_t configured;
        RkResult expected;
    };
    for (const Case& k : {
             Case{0, 512, 0, RKERR_INVALID_GEOMETRY}, Case{1, 512, 0, RKERR_INVALID_GEOMETRY},
             Case{4000, 512, 0, RKERR_GEOMETRY_CALC},    // FAT16 below 4085 clusters
             Case{4150, 512, 0, RKERR_GEOMETRY_CALC},    // P ≥ 4085, but fewer data clusters
             Case{600000, 512, 3, RKERR_GEOMETRY_CALC},  // unknown type where it is taken
             Case{100000, 0, 0, RKERR_GEOMETRY_CALC},    // sector sizes no FAT volume has
             Case{100000, 256, 0, RKERR_GEOMETRY_CALC}, Case{100000, 520, 0, RKERR_GEOMETRY_CALC},
             Case{100000, 65536, 0, RKERR_GEOMETRY_CALC},
             Case{0x100000000ull + 64, 512, 0, RKERR_GEOMETRY_CALC},  // P beyond 32 bits
             Case{0xFFFFFFFFull, 4096, 0, RKERR_GEOMETRY_CALC},       // too many FAT32 clusters
         }) {
        SCOPED_TRACE(testing::Message() << "T = " << k.t << ", B = " << k.sectorSize);
        const CRkSDisk disk(k.t, k.sectorSize, k.configured);
        EXPECT_EQ(disk.GetErrorCode(), k.expected);
        EXPECT_FALSE(disk.GetFailureText().empty());
    }
}

// Reads the finished volume back from its boot sector the way a host does and checks what
// every host and checker relies on: the cluster count is in the range of the type the boot
// sector names, and each FAT has an entry for every data cluster and the two reserved ones.
void ExpectSoundVolume(const CRkSDisk& disk) {
    ASSERT_EQ(disk.GetErrorCode(), RKERR_SUCCESS);
    const CRkByteArray& bs = disk.GetBootSector();
    const std::uint64_t b = Le(bs, 11, 2);
    const std::uint64_t spc = Le(bs, 13, 1);
    const std::uint64_t reserved = Le(bs, 14, 2);
    const std::uint64_t rootSectors = (Le(bs, 17, 2) * 32 + b - 1) / b;
    const std::uint64_t total = Le(bs, 19, 2) != 0 ? Le(bs, 19, 2) : Le(bs, 32, 4);
    const bool fat32 = Le(bs, 22, 2) == 0;
    const std::uint64_t fatSize = fat32 ? Le(bs, 36, 4) : Le(bs, 22, 2);
    const std::uint64_t clusters = (total - reserved - rootSectors - 2 * fatSize) / spc;
    EXPECT_EQ(Bytes(bs, fat32 ? 82 : 54, 5), Text(fat32 ? "FAT32" : "FAT16"));
    if (fat32) {
        EXPECT_GE(clusters, 65525u);
    } else {
        EXPECT_GE(clusters, 4085u);
        EXPECT_LE(clusters, 65524u);
    }
    EXPECT_GE(fatSize * b / (fat32 ? 4 : 2), clusters + 2);
    EXPECT_EQ(clusters, disk.GetClusterCount());
}

TEST(SDiskTest, VolumesAcrossTheTypeAndClusterSizeEdgesAreSound) {
    struct Window {
        std::uint64_t from, to;
        std::uint16_t configured;
    };
    std::vector<Window> windows;
    for (std::uint64_t f = 1; f <= 64; f *= 2) {  // the FAT12/FAT16 edge of each cluster size
        windows.push_back({4085 * f - 50, 4085 * f + 250, 0});
    }
    windows.push_back({4193400, 4194900, 0});  // FAT16/FAT32 on 64-sector clusters, and 2 GiB
    windows.push_back({524288, 524800, 2});    // configured FAT32 on 8-, 16- and 32-sector edges
    windows.push_back({1048300, 1048800, 2});
    windows.push_back({2096700, 2097300, 2});
    int sound = 0;
    for (const Window& w : windows) {
        for (std::uint64_t t = w.from; t <= w.to; t += 5) {
            SCOPED_TRACE(testing::Message() << "T = " << t << ", configured " << w.configured);
            const CRkSDisk disk(t, 512, w.configured);
            if (disk.GetErrorCode() == RKERR_GEOMETRY_CALC && t < 4300) {
                continue;  // too small for any FAT16 cluster size
            }
            ExpectSoundVolume(disk);
            ++sound;
        }
    }
    EXPECT_GT(sound, 900);
}

TEST(SDiskTest, RealClusterCountsDecideTypeAndFatSize) {
    struct Case {
        std::uint64_t t;
        std::uint16_t configured;
        std::uint16_t fsType;
        std::uint32_t sectorsPerCluster, fatSize, clusters;
    };
    for (const Case& k : {
             // P = 261,450: P / 64 is 4085, but only 4083 clusters remain after the FATs and
             // the root directory; 32-sector clusters give a real FAT16 volume.
             Case{261500, 0, rk::kFsFat16, 32, 32, 8166},
             // P = 4,193,616: P / 64 reaches 65,525, but as FAT32 the volume would have 65,508
             // clusters (a FAT16 volume to every host); as FAT16 it has 65,516.
             Case{4193658, 0, rk::kFsFat16, 64, 256, 65516},
             // Configured FAT32 just past the 8- and 16-sector edges: one size smaller.
             Case{524289, 2, rk::kFsFat32, 4, 1022, 130545},
             Case{1048434, 2, rk::kFsFat32, 8, 1023, 130793},
             // The FAT formula gives 16 sectors (4,096 entries) for 4,095 clusters: one more.
             Case{4208, 0, rk::kFsFat16, 1, 17, 4093},
         }) {
        SCOPED_TRACE(testing::Message() << "T = " << k.t);
        const CRkSDisk disk(k.t, 512, k.configured);
        ASSERT_EQ(disk.GetErrorCode(), RKERR_SUCCESS);
        EXPECT_EQ(disk.GetFsType(), k.fsType);
        EXPECT_EQ(disk.GetSectorsPerCluster(), k.sectorsPerCluster);
        EXPECT_EQ(disk.GetFatSize(), k.fatSize);
        EXPECT_EQ(disk.GetClusterCount(), k.clusters);
        ExpectSoundVolume(disk);
    }
}

TEST(SDiskTest, LargeDrivesUseTheLbaTranslation) {
    struct Case {
        std::uint64_t t;
        std::uint32_t sectorSize;
        std::array<std::uint8_t, 3> startChs;
    };
    // 16,515,072 sectors, 8, 32 and 128 GiB; on 4096-byte sectors the start address converts
    // sector S, not S + 1, as on every sector size but 512.
    for (const Case& k : {Case{16515072, 512, {1, 1, 0}}, Case{16777216, 512, {1, 1, 0}},
                          Case{67108864, 512, {1, 1, 0}}, Case{268435456, 512, {1, 1, 0}},
                          Case{33554432, 4096, {0, 63, 0}}}) {
        SCOPED_TRACE(testing::Message() << "T = " << k.t);
        const CRkSDisk disk(k.t, k.sectorSize, 0);
        ASSERT_EQ(disk.GetErrorCode(), RKERR_SUCCESS);
        EXPECT_EQ(disk.GetFsType(), rk::kFsFat32);
        const std::uint32_t p = static_cast<std::uint32_t>(k.t - 63);
        const CRkByteArray& mbr = disk.GetMbr();
        std::vector<std::uint8_t> entry = {
            0x80, k.startChs[0], k.startChs[1], k.startChs[2], 0x0C, 0xFE, 0xFF, 0xFF, 63, 0, 0, 0};
        for (int i = 0; i < 4; ++i) {
            entry.push_back(static_cast<std::uint8_t>(p >> (8 * i)));
        }
        EXPECT_EQ(Bytes(mbr, 446, 16), entry);
        const CRkByteArray& bs = disk.GetBootSector();
        EXPECT_EQ(Le(bs, 24, 2), 63u);
        EXPECT_EQ(Le(bs, 26, 2), 255u);
        EXPECT_EQ(Le(bs, 28, 4), 63u);
        EXPECT_EQ(Le(bs, 32, 4), p);
        ExpectSoundVolume(disk);
    }
}

TEST(SDiskTest, SetVolumeLabelOnAFailedDiskIsRefused) {
    CRkSDisk disk(1, 512, 0);
    rk::VolumeLabel label{};
    ASSERT_EQ(rk::MakeVolumeLabel(Text("HALCYRA"), &label), RKERR_SUCCESS);
    EXPECT_EQ(disk.SetVolumeLabel(label), RKERR_INVALID_GEOMETRY);
}

}  // namespace
