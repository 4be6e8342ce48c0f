// Sector files and their erased maps: erased blocks read 0xFF and written zeros stay zeros, the
// map survives the process (a record cut short included), drives grow erased, and a map that
// is missing or damaged is refused with its name.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "sim/sector_file.h"
#include "tests/sim/sim_test_support.h"

using namespace simtest;

namespace {

constexpr std::size_t kSize = 64 * 1024;

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The model's bytes of the file, read whole and in runs that start and end inside blocks.
void ExpectReads(const rksim::SectorFile& file, const Bytes& model) {
    const std::pair<std::size_t, std::size_t> reads[] = {
        {0, kSize}, {2990, 5020}, {4096, 4096}, {8000, 9000}, {40000, 10000}, {61439, 2}, {0, 0},
    };
    for (const auto& [at, n] : reads) {
        Bytes out(n, 0x77);
        ASSERT_TRUE(file.Read(at, out)) << at;
        EXPECT_TRUE(
            std::equal(out.begin(), out.end(), model.begin() + static_cast<std::ptrdiff_t>(at)))
            << "read of " << n << " bytes at " << at;
    }
}

}  // namespace

TEST(SectorFileTest, ErasedBlocksReadErasedWrittenZerosStayZerosAndBothSurviveAReopen) {
    TempDir dir;
    const std::string path = dir.Path("sectors.bin");
    rksim::SectorFile file;
    std::string error;
    ASSERT_TRUE(file.Open(path, kSize, true, error)) << error;
    Bytes model(kSize, 0xFF);
    const auto write = [&](std::size_t at, std::size_t n, std::uint8_t value) {
        ASSERT_TRUE(file.Write(at, Bytes(n, value)));
        std::fill_n(model.begin() + static_cast<std::ptrdiff_t>(at), n, value);
    };
    write(3000, 5000, 0x00);  // zeros across three blocks, neither end on a block boundary
    write(16384, 4096, 0xAB);
    write(40960, 8192, 0x00);  // whole blocks of zeros
    write(61440, 10, 0x5C);    // the last block, partly
    ExpectReads(file, model);
    Bytes past(2);
    EXPECT_FALSE(file.Read(kSize - 1, past));
    EXPECT_FALSE(file.Write(kSize - 1, past));

    // Written since the map was last rewritten: the records after the ranges say so. A second
    // object (another process) reads the same bytes, and so does this one after closing.
    EXPECT_NE(ReadText(rksim::SectorFile::MapPath(path)).find("written "), std::string::npos);
    {
        rksim::SectorFile other;
        ASSERT_TRUE(other.Open(path, kSize, false, error)) << error;
        ExpectReads(other, model);
    }
    file.Close();
    const std::string closed = ReadText(rksim::SectorFile::MapPath(path));
    EXPECT_EQ(closed.find("written "), std::string::npos) << "closing leaves ranges alone";
    ASSERT_TRUE(file.Open(path, kSize, false, error)) << error;
    ExpectReads(file, model);
    // Erased blocks hold zeros in the file itself, as outside readers always saw them.
    Bytes raw(kSize);
    std::ifstream(path, std::ios::binary).read(reinterpret_cast<char*>(raw.data()), kSize);
    EXPECT_TRUE(std::all_of(raw.begin() + 12288, raw.begin() + 16384,
                            [](std::uint8_t b) { return b == 0; }));
    EXPECT_EQ(raw[4095], 0x00);
    EXPECT_EQ(raw[2999], 0xFF) << "a block partly written holds its erased bytes";

    ASSERT_TRUE(file.EraseAll());
    Bytes all(kSize);
    ASSERT_TRUE(file.Read(0, all));
    EXPECT_TRUE(std::all_of(all.begin(), all.end(), [](std::uint8_t b) { return b == 0xFF; }));
    std::ifstream(path, std::ios::binary).read(reinterpret_cast<char*>(raw.data()), kSize);
    EXPECT_TRUE(std::all_of(raw.begin(), raw.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST(SectorFileTest, ARecordCutShortAGrownDriveAndDamagedMaps) {
    TempDir dir;
    const std::string path = dir.Path("sectors.bin");
    const std::string map = rksim::SectorFile::MapPath(path);
    std::string error;
    {
        rksim::SectorFile file;
        ASSERT_TRUE(file.Open(path, kSize, true, error)) << error;
        ASSERT_TRUE(file.Write(0, Bytes(4096, 0x11)));
    }
    // A process killed while it appended a record: the write it names never answered.
    std::ofstream(map, std::ios::binary | std::ios::app) << "written 2 3";
    {
        rksim::SectorFile file;
        ASSERT_TRUE(file.Open(path, 2 * kSize, false, error)) << error;  // and it grows
        Bytes head(3 * 4096);
        ASSERT_TRUE(file.Read(0, head));
        EXPECT_EQ(head[0], 0x11);
        EXPECT_EQ(head[4096], 0xFF);
        EXPECT_EQ(head[2 * 4096], 0xFF) << "the cut record changes nothing";
        Bytes tail(kSize);
        ASSERT_TRUE(file.Read(kSize, tail));
        EXPECT_TRUE(std::all_of(tail.begin(), tail.end(), [](std::uint8_t b) { return b == 0xFF; }))
            << "blocks the drive grew by are erased";
    }
    EXPECT_NE(ReadText(map).find("size 131072\n"), std::string::npos);

    const std::pair<const char*, const char*> damaged[] = {
        {"", "not an erased map"},
        {"rksim erased map 1\nblock 4096\nsize 131072\nerased 5 4\n", "line 4"},
        {"rksim erased map 1\nblock 4096\nsize 131072\nerased 0 33\n", "line 4"},
        {"rksim erased map 1\nblock 4096\nsize 131072\nerased 0 1\nwipe 0 1\n", "line 5"},
        {"rksim erased map 1\nblock 4096\nsizes\n", "no drive size"},
    };
    for (const auto& [text, why] : damaged) {
        std::ofstream(map, std::ios::binary | std::ios::trunc) << text;
        rksim::SectorFile file;
        EXPECT_FALSE(file.Open(path, 2 * kSize, false, error)) << text;
        EXPECT_NE(error.find(why), std::string::npos) << error;
        EXPECT_NE(error.find(map), std::string::npos) << error;
    }
    std::filesystem::remove(map);
    rksim::SectorFile file;
    EXPECT_FALSE(file.Open(path, 2 * kSize, false, error));
    EXPECT_NE(error.find("missing"), std::string::npos) << error;
}

// Writes that each end erased blocks add a line apiece; past 4096 of them the map is written
// anew as ranges, so it never grows without bound, and says the same.
TEST(SectorFileTest, TheMapStaysBounded) {
    TempDir dir;
    const std::string path = dir.Path("sectors.bin");
    constexpr std::uint64_t kBlocks = 6000;
    rksim::SectorFile file;
    std::string error;
    ASSERT_TRUE(file.Open(path, kBlocks * 4096, true, error)) << error;
    for (std::uint64_t b = 0; b < 5000; ++b) {  // one block at a time: one range left
        ASSERT_TRUE(file.Write(b * 4096, Bytes(512, 0x42)));
    }
    const std::string text = ReadText(rksim::SectorFile::MapPath(path));
    EXPECT_LT(std::count(text.begin(), text.end(), '\n'), 1000) << "5000 lines without rewriting";
    rksim::SectorFile other;
    ASSERT_TRUE(other.Open(path, kBlocks * 4096, false, error)) << error;
    for (const std::uint64_t b : {0ULL, 4095ULL, 4096ULL, 4999ULL, 5000ULL, 5999ULL}) {
        Bytes block(4096);
        ASSERT_TRUE(other.Read(b * 4096, block));
        EXPECT_EQ(block[0], b < 5000 ? 0x42 : 0xFF) << b;
        EXPECT_EQ(block[4095], 0xFF) << b;
    }
}
