// The partition-table codec: CHS addresses, the refusals of a table the MBR cannot hold, what a
// written table keeps of the sector, round trips and whole sectors of known layouts.
#include "codec/partition_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Entry turns sector numbers into byte offsets with this size and the tests hand the same size to
// ParseMbr, so layouts built here and layouts read back can be compared as a whole.
constexpr std::uint32_t kSectorSize = 512;

// Only heads and sectors per track vary between the tests. 1024 cylinders is the most the ten
// cylinder bits of a CHS address can number (0 to 1023).
rk::RkDiskGeometry Translation(std::uint32_t heads, std::uint32_t sectorsPerTrack) {
    rk::RkDiskGeometry g;
    g.cylinders = 1024;
    g.tracksPerCylinder = heads;
    g.sectorsPerTrack = sectorsPerTrack;
    g.bytesPerSector = kSectorSize;
    return g;
}

// Takes the first sector and the count in sectors but stores offset and length in bytes, so a test
// that needs an offset inside a sector has to alter the result afterwards.
rk::RkPartitionInfo Entry(std::uint32_t number, std::uint8_t type, bool active, std::uint64_t first,
                          std::uint64_t count) {
    rk::RkPartitionInfo p;
    p.partitionNumber = number;
    p.partitionType = type;
    p.bootIndicator = active;
    p.recognized = type != 0;
    // Cut to 32 bits: a first sector of 1ULL << 32 gives 0 here, while startingOffset still holds
    // the full 2^41 bytes.
    p.hiddenSectors = static_cast<std::uint32_t>(first);
    p.startingOffset = first * kSectorSize;
    p.length = count * kSectorSize;
    return p;
}

// A layout as parsing gives it back: four numbered entries, the used ones listed.
rk::RkDriveLayout Layout(std::uint32_t signature, std::vector<rk::RkPartitionInfo> used) {
    rk::RkDriveLayout layout;
    layout.partitionCount = 4;
    layout.signature = signature;
    for (std::uint32_t i = 0; i < 4; ++i) {
        layout.partitions[i].partitionNumber = i + 1;
    }
    for (const rk::RkPartitionInfo& p : used) {
        // The slot comes from the partition's own number, not its place in the list, so numbers
        // must be 1 to 4; 0 or 5 would index outside the table. A repeated number replaces the
        // earlier entry.
        layout.partitions[p.partitionNumber - 1] = p;
    }
    return layout;
}

// Low byte first, as the MBR stores its numbers: 0x12345678 becomes 78 56 34 12. The caller makes
// sure that four bytes exist from `at` on.
void PutLe32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) {
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

TEST(PartitionTable, ChsAddressesOnTheTranslation) {
    using Chs = rk::RkChsAddress;
    const struct {
        std::uint32_t heads, sectors;
        std::uint64_t lba;
        // In the order head, sector byte, low cylinder byte. For cylinder 300 (0x12C) the low byte
        // is 0x2C and the remaining 1 becomes 0x40 in the sector byte, which with sector 1 gives
        // 0x41. On 250 x 50 a cylinder has 12500 sectors, so LBA 999999 is cylinder 79 with 12499
        // left: head 249, sector 50.
        std::optional<Chs> chs;
    } cases[] = {
        {255, 63, 0, Chs{0, 1, 0}},
        {255, 63, 62, Chs{0, 63, 0}},
        {255, 63, 63, Chs{1, 1, 0}},
        {255, 63, 16064, Chs{254, 63, 0}},  // last sector of cylinder 0
        // Cylinder 300: its bits 8-9 go to bits 6-7 of the sector byte.
        {255, 63, 300ULL * 16065, Chs{0, 0x41, 300 & 0xFF}},
        {255, 63, 1024ULL * 16065 - 1, Chs{254, 0xFF, 0xFF}},  // the last CHS can address
        {255, 63, 1024ULL * 16065, std::nullopt},
        {255, 63, 0xFFFFFFFFULL, std::nullopt},
        {250, 50, 50, Chs{1, 1, 0}},
        {250, 50, 999999, Chs{249, 50, 79}},
        {256, 63, 255ULL * 63, Chs{255, 1, 0}},  // 256 heads: the head byte still fits
        {0, 63, 0, std::nullopt},                // no translation
        {255, 0, 0, std::nullopt},
        {257, 63, 0, std::nullopt},
        {255, 64, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.heads << " x " << c.sectors << ", LBA " << c.lba);
        const rk::RkDiskGeometry g = Translation(c.heads, c.sectors);
        EXPECT_EQ(rk::ChsFromLba(g, c.lba), c.chs);
        // The clamped form has an answer for each case: wherever ChsFromLba gives nothing, be it
        // an address too far or an unusable translation, it gives kChsBeyond.
        EXPECT_EQ(rk::ChsFromLbaClamped(g, c.lba), c.chs.value_or(rk::kChsBeyond));
    }
    EXPECT_EQ(rk::kChsBeyond, (Chs{254, 0xFF, 0xFF})) << "cylinder 1023, head 254, sector 63";
}

TEST(PartitionTable, TypeRulesAndStandardGeometry) {
    EXPECT_EQ(rk::FatPartitionType(false, false), 0x06);
    EXPECT_EQ(rk::FatPartitionType(false, true), 0x06) << "FAT16 whatever its size";
    EXPECT_EQ(rk::FatPartitionType(true, false), 0x0B);
    EXPECT_EQ(rk::FatPartitionType(true, true), 0x0C);
    // 131072 sectors over 255 x 63 = 16065 per cylinder is 8.16, and the part cylinder is dropped,
    // leaving 8. The 11 and the sector size come back unchanged.
    const rk::RkDiskGeometry g = rk::StandardDiskGeometry(131072, 4096, 11);
    EXPECT_EQ(g, (rk::RkDiskGeometry{8, 11, 255, 63, 4096}));
}

// Each layout the table cannot hold is refused and leaves the sector as it was.
TEST(PartitionTable, RefusedLayoutsChangeNothing) {
    const rk::RkDiskGeometry geometry = Translation(255, 63);
    // Far larger than 2^32 sectors, so the two cases past 32 bits still lie within the disk and
    // cannot be refused for running over its end.
    constexpr std::uint64_t kDisk = 1ULL << 34;  // 8 TiB of 512-byte sectors
    const auto oneEntry = [](rk::RkPartitionInfo p) { return Layout(0x11223344, {p}); };
    struct Case {
        const char* what;
        rk::RkDriveLayout layout;
        rk::RkDiskGeometry geometry;
        std::uint64_t diskSectors;
        std::size_t sectorBytes;
    };
    // The entry itself is valid; the count beyond the four slots is the only reason to refuse this
    // layout.
    rk::RkDriveLayout five = oneEntry(Entry(1, 6, false, 63, 100));
    five.partitionCount = 5;
    rk::RkPartitionInfo ragged = Entry(1, 6, false, 63, 100);
    // One byte past sector 63, at 32257, which is no multiple of 512.
    ragged.startingOffset += 1;
    rk::RkPartitionInfo raggedLength = Entry(1, 6, false, 63, 100);
    raggedLength.length -= 1;
    rk::RkDiskGeometry noSectorSize = geometry;
    noSectorSize.bytesPerSector = 0;
    const Case cases[] = {
        {"start sector 0", oneEntry(Entry(1, 6, false, 0, 100)), geometry, kDisk, 512},
        {"first sector past 32 bits", oneEntry(Entry(1, 0x0C, false, 1ULL << 32, 8)), geometry,
         kDisk, 512},
        {"count past 32 bits", oneEntry(Entry(1, 0x0C, false, 2048, 1ULL << 32)), geometry, kDisk,
         512},
        {"empty used entry", oneEntry(Entry(1, 6, false, 63, 0)), geometry, kDisk, 512},
        {"past the disk's end", oneEntry(Entry(1, 6, false, 63, 1000)), geometry, 1062, 512},
        {"start within a sector", oneEntry(ragged), geometry, kDisk, 512},
        {"length within a sector", oneEntry(raggedLength), geometry, kDisk, 512},
        {"a bad fourth entry", Layout(0, {Entry(1, 6, false, 63, 100), Entry(4, 6, false, 0, 1)}),
         geometry, kDisk, 512},
        {"five entries", five, geometry, kDisk, 512},
        {"no sector size", oneEntry(Entry(1, 6, false, 63, 100)), noSectorSize, kDisk, 512},
        {"no CHS translation", oneEntry(Entry(1, 6, false, 63, 100)), Translation(0, 63), kDisk,
         512},
        {"short sector", oneEntry(Entry(1, 6, false, 63, 100)), geometry, kDisk, 511},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A nonzero fill shows up even a stray clearing of unused entries.
        Bytes sector(c.sectorBytes, 0x5A);
        const Bytes before = sector;
        EXPECT_EQ(rk::ComposeMbr(c.layout, c.geometry, c.diskSectors, sector), rk::kSysErrInvalid);
        // Matters most for the bad fourth entry: the first one is valid, so a composer that wrote
        // entries as it checked them would already have changed the sector.
        EXPECT_EQ(sector, before);
    }
    // The edge that is allowed: a partition ending on the disk's last sector.
    Bytes sector(512);
    // Sectors 63 to 1061 are 999 sectors and end exactly at 1062; the refused case above asks for
    // one more.
    EXPECT_EQ(rk::ComposeMbr(oneEntry(Entry(1, 6, false, 63, 999)), geometry, 1062, sector),
              rk::kSysOk);
}

// A written table keeps the boot code, whatever follows the first 512 bytes and, when the layout
// brings none, the disk's signature; every entry it does not fill is cleared.
TEST(PartitionTable, ComposeKeepsBootCodeAndSignatureAndClearsUnusedEntries) {
    const rk::RkDiskGeometry geometry = Translation(255, 63);
    Bytes sector(4096);
    for (std::size_t i = 0; i < sector.size(); ++i) {
        // Neighbouring bytes differ and the last two of the first 512 are F5 FC, so kept bytes,
        // cleared entries and a newly written 55 AA can all be told from what was there.
        sector[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    const Bytes before = sector;

    rk::RkDriveLayout layout = Layout(0, {Entry(1, 6, true, 63, 1000)});
    layout.partitions[2] = Entry(3, 0, false, 5000, 10);  // a record without a type: unused
    layout.partitions[3] = Entry(4, 6, false, 9000, 10);  // past partitionCount: unused
    layout.partitionCount = 3;
    ASSERT_EQ(rk::ComposeMbr(layout, geometry, 100000, sector), rk::kSysOk);
    // 440 bytes of boot code and the four signature bytes after them; the layout's signature is 0,
    // which stands for none.
    EXPECT_EQ(Bytes(sector.begin(), sector.begin() + 444),
              Bytes(before.begin(), before.begin() + 444))
        << "boot code and signature kept";
    EXPECT_EQ(Bytes(sector.begin() + 512, sector.end()), Bytes(before.begin() + 512, before.end()));
    // Entries two to four, 16 bytes each, from 446 + 16 up to the boot mark.
    EXPECT_EQ(Bytes(sector.begin() + 462, sector.begin() + 510), Bytes(48, 0));
    EXPECT_EQ(sector[510], 0x55);
    EXPECT_EQ(sector[511], 0xAA);

    rk::RkDriveLayout read;
    ASSERT_EQ(rk::ParseMbr(sector, kSectorSize, read), rk::kSysOk);
    // The signature read low byte first, 0x2019120B with this fill. The top byte is widened before
    // its shift so that it cannot reach the sign bit of an int.
    const std::uint32_t kept = before[440] | before[441] << 8 | before[442] << 16 |
                               static_cast<std::uint32_t>(before[443]) << 24;
    // Parsing reports four numbered entries although three were composed, and nothing of the
    // typeless record's offset or length survives.
    EXPECT_EQ(read, Layout(kept, {Entry(1, 6, true, 63, 1000)}));

    layout.signature = 0xCAFEF00D;
    ASSERT_EQ(rk::ComposeMbr(layout, geometry, 100000, sector), rk::kSysOk);
    ASSERT_EQ(rk::ParseMbr(sector, kSectorSize, read), rk::kSysOk);
    EXPECT_EQ(read.signature, 0xCAFEF00Du) << "a signature of the layout is written";
}

TEST(PartitionTable, ParseWithoutBootMarkOrRoomFindsNoTable) {
    Bytes sector(512, 0);
    PutLe32(sector, 440, 0x12345678);
    // Type, first sector and count make a plausible first entry, so the missing boot mark alone
    // must keep it from being listed.
    sector[446 + 4] = 6;
    PutLe32(sector, 446 + 8, 63);
    PutLe32(sector, 446 + 12, 100);
    rk::RkDriveLayout layout;
    // A leftover value, to prove that parsing resets the layout it is given instead of leaving old
    // fields in place.
    layout.signature = 7;
    ASSERT_EQ(rk::ParseMbr(sector, kSectorSize, layout), rk::kSysOk);
    EXPECT_EQ(layout, Layout(0, {})) << "no 55 AA: no entries and no signature";
    EXPECT_EQ(rk::ParseMbr(Bytes(511, 0), kSectorSize, layout), rk::kSysErrInvalid);
}

TEST(PartitionTable, RoundTrips) {
    const rk::RkDiskGeometry geometry = Translation(255, 63);
    // Covers gaps between used slots, the largest 32-bit count, a one-sector partition and a table
    // with only a signature. The largest one ends near 6.4 billion sectors, inside the 2^34 given
    // as the disk size.
    const rk::RkDriveLayout layouts[] = {
        Layout(0x01020304, {Entry(1, 6, false, 63, 131009)}),
        Layout(0xFFFFFFFF,
               {Entry(1, 0x0B, true, 2048, 1000000), Entry(2, 0x83, false, 1002048, 4096),
                Entry(4, 0x0C, false, 0x80000000ULL, 0xFFFFFFFFULL)}),
        Layout(0xA5A5A5A5, {Entry(3, 0x07, false, 1, 1)}),
        Layout(0x00000001, {}),
    };
    for (const rk::RkDriveLayout& layout : layouts) {
        SCOPED_TRACE(testing::Message() << "signature " << layout.signature);
        Bytes sector(512, 0);
        ASSERT_EQ(rk::ComposeMbr(layout, geometry, 1ULL << 34, sector), rk::kSysOk);
        rk::RkDriveLayout read;
        ASSERT_EQ(rk::ParseMbr(sector, kSectorSize, read), rk::kSysOk);
        EXPECT_EQ(read, layout);
    }
}

// Whole sectors of known layouts, written field by field from the published MBR layout.
TEST(PartitionTable, KnownLayoutsByteForByte) {
    // Builds the expected sector without the codec, so a mistake shared by ComposeMbr and
    // ParseMbr, which a round trip would hide, is caught. Entries fill the slots from the first
    // on.
    const auto sector = [](std::uint32_t signature, std::vector<Bytes> entries) {
        Bytes s(512, 0);
        PutLe32(s, 440, signature);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            std::copy(entries[i].begin(), entries[i].end(), s.begin() + 446 + 16 * i);
        }
        s[510] = 0x55;
        s[511] = 0xAA;
        return s;
    };
    // Each entry reads: active flag, CHS start, type, CHS end, first sector, count. In the last
    // case sector 2048 is head 32, sector 33 (2048 = 32 x 63 + 32), and the second partition ends
    // at sector 67108863, in cylinder 4177, so its end is the clamped FE FF FF.
    const struct {
        const char* what;
        rk::RkDiskGeometry geometry;
        std::uint64_t diskSectors;
        rk::RkDriveLayout layout;
        Bytes bytes;
    } cases[] = {
        {"an active FAT16 partition on 80 x 250 x 50", Translation(250, 50), 1000000,
         Layout(0, {Entry(1, 6, true, 50, 999950)}),
         sector(0, {{0x80, 1, 1, 0, 0x06, 249, 50, 79, 50, 0, 0, 0, 0x0E, 0x42, 0x0F, 0x00}})},
        {"a 64 MiB disk from sector 63 on 255 x 63", Translation(255, 63), 131072,
         Layout(0x0BADCAFE, {Entry(1, 6, false, 63, 131009)}),
         sector(0x0BADCAFE,
                {{0x00, 1, 1, 0, 0x06, 40, 32, 8, 63, 0, 0, 0, 0xC1, 0xFF, 0x01, 0x00}})},
        {"two partitions, the second past cylinder 1023", Translation(255, 63), 67108864,
         Layout(0xA1B2C3D4,
                {Entry(1, 0x0B, true, 2048, 1000000), Entry(2, 0x0C, false, 1002048, 66106816)}),
         sector(0xA1B2C3D4,
                {{0x80, 32, 33, 0, 0x0B, 95, 33, 62, 0x00, 0x08, 0, 0, 0x40, 0x42, 0x0F, 0x00},
                 {0x00, 95, 34, 62, 0x0C, 0xFE, 0xFF, 0xFF, 0x40, 0x4A, 0x0F, 0x00, 0xC0, 0xB5,
                  0xF0, 0x03}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes written(512, 0);
        ASSERT_EQ(rk::ComposeMbr(c.layout, c.geometry, c.diskSectors, written), rk::kSysOk);
        EXPECT_EQ(written, c.bytes);
        rk::RkDriveLayout read;
        // Parses the handwritten bytes, not the composed ones, so each direction is checked on its
        // own.
        ASSERT_EQ(rk::ParseMbr(c.bytes, kSectorSize, read), rk::kSysOk);
        EXPECT_EQ(read, c.layout);
    }
}

}  // namespace
