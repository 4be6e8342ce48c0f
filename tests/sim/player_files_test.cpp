// The player's files: two players made from the same settings are the same bytes (and the same
// bytes as the table below, taken from the Linux build, so that a build for another system can
// show it makes them too), and a player saved before the erased maps is converted when loaded.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "tests/sim/sim_test_support.h"

using namespace simtest;

namespace {

namespace fs = std::filesystem;

// FNV-1a, 64 bits.
std::uint64_t Digest(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::uint64_t h = 0xCBF29CE484222325ULL;
    char buffer[1 << 16];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        for (std::streamsize i = 0; i < in.gcount(); ++i) {
            h = (h ^ static_cast<unsigned char>(buffer[i])) * 0x100000001B3ULL;
        }
    }
    return h;
}

// File name → size and digest, for every file of a player's folder.
std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> Files(const std::string& dir) {
    std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> files;
    for (const auto& e : fs::directory_iterator(dir)) {
        files[e.path().filename().string()] = {fs::file_size(e.path()), Digest(e.path())};
    }
    return files;
}

std::string Table(const std::map<std::string, std::pair<std::uint64_t, std::uint64_t>>& files) {
    std::ostringstream out;
    for (const auto& [name, f] : files) {
        out << "{\"" << name << "\", " << f.first << ", 0x" << std::hex << f.second << std::dec
            << "ULL},\n";
    }
    return out.str();
}

struct Row {
    const char* file;
    std::uint64_t size;
    std::uint64_t digest;
};

struct Made {
    const char* name;
    std::uint64_t capacityMiB;
    bool fat32;
    bool blank;
    std::vector<Row> files;  // as the Linux build makes them
};

std::string Table(const std::vector<Row>& rows) {
    std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> files;
    for (const Row& r : rows) {
        files[r.file] = {r.size, r.digest};
    }
    return Table(files);
}

}  // namespace

TEST(PlayerFilesTest, PlayersMadeFromTheSameSettingsAreTheSameBytesOnEverySystem) {
    const Made cases[] = {
        {"FAT16",
         16,
         false,
         false,
         {
             {"drive-1.bin", 524288, 0xa09df41bd03f4117ULL},
             {"drive-1.bin.erased", 56, 0xe9e21e8f8d2d1cfcULL},
             {"drive-2.bin", 303104, 0x403d5573778beb5fULL},
             {"drive-2.bin.erased", 55, 0x1e2fef53f1015692ULL},
             {"drive-3.bin", 12716544, 0xbfe39252f32ec368ULL},
             {"drive-3.bin.erased", 70, 0x5235d42efb301b7fULL},
             {"drive-4.bin", 2097152, 0xdfe22f53c428e139ULL},
             {"drive-4.bin.erased", 56, 0xb98527fba00eefbcULL},
             {"drive-5.bin", 524288, 0x9a1e3cd8eecf8210ULL},
             {"drive-5.bin.erased", 42, 0x40301965b36884bcULL},
             {"drive-6.bin", 303104, 0xb53d3ac9856e4f2bULL},
             {"drive-6.bin.erased", 55, 0x1e2fef53f1015692ULL},
             {"drive-7.bin", 303104, 0x15d5f101a628bd6dULL},
             {"drive-7.bin.erased", 55, 0x1e2fef53f1015692ULL},
             {"state.json", 3800, 0x10181e9c83d0fcf2ULL},
         }},
        {"FAT32",
         48,
         true,
         false,
         {
             {"drive-1.bin", 524288, 0xa09df41bd03f4117ULL},
             {"drive-1.bin.erased", 56, 0xe9e21e8f8d2d1cfcULL},
             {"drive-2.bin", 303104, 0x403d5573778beb5fULL},
             {"drive-2.bin.erased", 55, 0x1e2fef53f1015692ULL},
             {"drive-3.bin", 46270976, 0x1d5f417854f639e9ULL},
             {"drive-3.bin.erased", 72, 0xa36055c639dee7aeULL},
             {"drive-4.bin", 2097152, 0xdfe22f53c428e139ULL},
             {"drive-4.bin.erased", 56, 0xb98527fba00eefbcULL},
             {"drive-5.bin", 524288, 0x9a1e3cd8eecf8210ULL},
             {"drive-5.bin.erased", 42, 0x40301965b36884bcULL},
             {"drive-6.bin", 303104, 0xb53d3ac9856e4f2bULL},
             {"drive-6.bin.erased", 55, 0x1e2fef53f1015692ULL},
             {"drive-7.bin", 303104, 0x15d5f101a628bd6dULL},
             {"drive-7.bin.erased", 55, 0x1e2fef53f1015692ULL},
             {"state.json", 3800, 0xe47765ccd94bfcd2ULL},
         }},
        {"blank",
         16,
         false,
         true,
         {
             {"drive-1.bin", 524288, 0xa09df41bd03f4117ULL},
             {"drive-1.bin.erased", 56, 0xe9e21e8f8d2d1cfcULL},
             {"state.json", 1826, 0x2934cce28a79e68bULL},
         }},
    };
    for (const Made& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> made[2];
        for (int k = 0; k < 2; ++k) {
            rksim::CreateOptions options;
            options.settings.capacityBytes = c.capacityMiB << 20;
            options.fat32 = c.fat32;
            options.blankMedia = c.blank;
            std::string error;
            const std::string where = dir.Path("player" + std::to_string(k));
            ASSERT_NE(rksim::Player::Create(where, options, error), nullptr) << error;
            made[k] = Files(where);
        }
        EXPECT_EQ(made[0], made[1]);
        // On a mismatch the table of this build is printed in the form above.
        EXPECT_EQ(Table(made[0]), Table(c.files))
            << "this build makes other bytes than the Linux build";
    }
}

// A player of state version 1 kept erased sectors as holes of its sector files and had no maps:
// loading it makes the maps from the holes, every drive reads as it did, and the state is saved
// at version 2. Such a player is made here from a fresh one (its erased blocks are holes of the
// file where the system has them), as the older player left it.
TEST(PlayerFilesTest, AVersionOnePlayerIsConvertedWhenLoaded) {
    TempDir dir;
    const std::string where = dir.Path("player");
    std::map<std::uint8_t, Bytes> before;
    {
        rksim::CreateOptions options;
        options.settings.capacityBytes = 16ULL << 20;
        std::string error;
        auto player = rksim::Player::Create(where, options, error);
        ASSERT_NE(player, nullptr) << error;
        for (const auto& d : player->Drives()) {
            ASSERT_TRUE(player->ReadDrive(d.tag, before[d.tag]));
        }
    }
    std::ifstream in(fs::path(where) / "state.json", std::ios::binary);
    std::string state((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    const auto at = state.find("\"version\": 2");
    ASSERT_NE(at, std::string::npos);
    state.replace(at, 12, "\"version\": 1");
    std::ofstream(fs::path(where) / "state.json", std::ios::binary | std::ios::trunc) << state;
    for (const auto& e : fs::directory_iterator(where)) {
        if (e.path().extension() == ".erased") {
            fs::remove(e.path());
        }
    }

    std::string error;
    auto loaded = rksim::Player::Load(where, error);
#ifdef _WIN32
    // This system cannot tell holes: the player is refused, saying where to convert it.
    ASSERT_EQ(loaded, nullptr);
    EXPECT_NE(error.find("on Linux"), std::string::npos) << error;
#else
    ASSERT_NE(loaded, nullptr) << error;
    for (const auto& [tag, bytes] : before) {
        Bytes now;
        ASSERT_TRUE(loaded->ReadDrive(tag, now));
        EXPECT_TRUE(now == bytes) << "drive with tag " << int{tag};
    }
    loaded.reset();
    std::ifstream again(fs::path(where) / "state.json", std::ios::binary);
    const std::string saved((std::istreambuf_iterator<char>(again)),
                            std::istreambuf_iterator<char>());
    EXPECT_NE(saved.find("\"version\": 2"), std::string::npos);
    EXPECT_TRUE(fs::exists(fs::path(where) / "drive-3.bin.erased"));
#endif
}
