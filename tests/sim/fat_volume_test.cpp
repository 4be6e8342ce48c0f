// The player's FAT volumes, made and changed in-process and judged by outside programs on
// Linux (fsck.fat finds nothing to mend, mdir reads the same names): files in folders, long and
// non-ASCII names, replacing and deleting, a full volume, a full root folder, paths that climb
// out, and damage that must fail rather than loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>

#include "sim/fat_volume.h"
#include "tests/sim/sim_test_support.h"
#include "tests/support/external_tool.h"

using namespace simtest;

namespace {

// A drive in memory; erased bytes read 0xFF as on the player.
class MemoryBytes final : public rksim::VolumeBytes {
public:
    // The size is fixed here. Nothing in the class grows the vector, so an access past the end is
    // refused as on a real drive.
    explicit MemoryBytes(std::size_t size) : m_bytes(size, 0xFF) {}
    std::uint64_t Size() const override { return m_bytes.size(); }
    bool Read(std::uint64_t offset, std::span<std::uint8_t> out) const override {
        // The offset is checked first, so the subtraction can't wrap, and offset + size, which
        // could overflow, is never formed. With 100 bytes, offset 90 and 20 wanted, 20 > 10
        // refuses. An empty read at offset 100 is accepted.
        if (offset > m_bytes.size() || out.size() > m_bytes.size() - offset) {
            return false;
        }
        std::copy_n(m_bytes.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
        return true;
    }
    bool Write(std::uint64_t offset, std::span<const std::uint8_t> data) override {
        // The same bounds as in Read, tested before anything is copied: a refused write changes no
        // byte.
        if (offset > m_bytes.size() || data.size() > m_bytes.size() - offset) {
            return false;
        }
        std::copy(data.begin(), data.end(), m_bytes.begin() + static_cast<std::ptrdiff_t>(offset));
        return true;
    }
    // Direct access past the volume code, used to damage a volume, to load an image made elsewhere
    // and to save one for the outside programs.
    Bytes& Raw() { return m_bytes; }

private:
    Bytes m_bytes;
};

Bytes Content(std::size_t n, std::uint8_t seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) {
        // i * 7 alone repeats every 256 bytes, which would make each sector of a file alike. i /
        // 251 shifts the pattern as it goes on: with seed 1 byte 0 is 1 and byte 512 is 3. Sectors
        // that were swapped or read twice therefore show in a comparison.
        b[i] = static_cast<std::uint8_t>(seed + i * 7 + i / 251);
    }
    return b;
}

// Lists a folder in the order List returns it, with "/" after the name of a folder, so one
// comparison covers names, kinds and order. A failed listing is recorded as a test failure and the
// test goes on.
std::vector<std::string> Names(const rksim::FatVolume& volume, const std::string& folder) {
    std::vector<rksim::FatEntry> entries;
    EXPECT_EQ(volume.List(folder, entries), 0) << folder;
    std::vector<std::string> names;
    for (const auto& e : entries) {
        names.push_back(e.name + (e.isDirectory ? "/" : ""));
    }
    return names;
}

// fsck.fat -n and, unless the root is empty (mdir then finds nothing and fails), mdir -/ on the
// volume of `bytes` (its partition alone, as fsck.fat takes no offset); mdir's listing back.
std::string OutsideCheck(const TempDir& dir, MemoryBytes& bytes, std::uint64_t offset,
                         bool list = true) {
#ifdef _WIN32
    (void)dir;
    (void)bytes;
    (void)offset;
    (void)list;
    return {};
#else
    // The image stays in the test's folder after the call. The last test copies a file out of it,
    // so the name matters beyond this function.
    const std::string image = dir.Path("volume.img");
    {
        // The inner block closes the stream before fsck.fat opens the image, otherwise buffered
        // bytes might still be missing from it.
        std::ofstream out(image, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.Raw().data() + offset),
                  static_cast<std::streamsize>(bytes.Raw().size() - offset));
    }
    // -n answers no to each repair, so the image is only examined. Exit code 0 means that no error
    // was found.
    const auto fsck = rksim::RunTool({"fsck.fat", "-n", image});
    EXPECT_EQ(fsck.exitCode, 0) << fsck.output;
    if (!list) {
        return {};
    }
    // The variables make the listing independent of the machine: no mtools configuration is read,
    // its own plausibility check is off, and the UTF-8 locale lets names such as "café" come out
    // in the encoding the tests compare with.
    const auto mdir =
        rksim::RunTool({"mdir", "-/", "-a", "-i", image, "::/"},
                       {"MTOOLS_SKIP_CHECK=1", "MTOOLSRC=/dev/null", "LC_ALL=C.UTF-8"});
    EXPECT_EQ(mdir.exitCode, 0) << mdir.output;
    return mdir.output;
#endif
}

struct Case {
    bool fat32;
    bool partitioned;
    std::uint32_t sectorSize;
    // With one sector to a cluster, 65525 clusters take about 32 MiB at 512 bytes and 64 MiB at
    // 1024. The FAT32 cases below use 40 and 72, which leaves room for the tables.
    std::size_t mib;  // FAT32 needs 65525 clusters of a sector
};

}  // namespace

// Runs one life cycle on four layouts: both FAT types, with and without a partition table, and
// three sector sizes. The free clusters of the new volume are noted first and must be reached
// again once everything is deleted, which reveals a chain that was lost on the way.
TEST(FatVolumeTest, FilesAndFoldersGoInOutAndAwayAndOutsideCheckersAgree) {
    for (const Case c : {Case{false, true, 512, 24}, Case{true, true, 512, 40},
                         Case{false, false, 2048, 24}, Case{true, false, 1024, 72}}) {
        SCOPED_TRACE(std::string(c.fat32 ? "FAT32" : "FAT16") + " sector " +
                     std::to_string(c.sectorSize));
        TempDir dir;
        MemoryBytes bytes(c.mib << 20);
        rksim::FatFormat format;
        format.fat32 = c.fat32;
        format.partitioned = c.partitioned;
        format.sectorSize = c.sectorSize;
        format.label = "Halcyra";
        std::string error;
        ASSERT_EQ(rksim::FormatFat(bytes, format, error), 0) << error;
        // The partition start is counted in sectors, so the byte offset depends on the sector
        // size. Without a partition table the volume begins at byte 0.
        const std::uint64_t offset = c.partitioned ? rksim::kFatPartitionStart * c.sectorSize : 0;
        rksim::FatVolume volume(bytes, offset);
        rksim::FatFigures fresh;
        ASSERT_EQ(volume.Query(fresh), 0);
        EXPECT_EQ(fresh.fileSystem, c.fat32 ? "FAT32" : "FAT");
        // The label was given in mixed case and is stored in capitals.
        EXPECT_EQ(fresh.label, "HALCYRA");
        EXPECT_EQ(fresh.bytesPerSector, c.sectorSize);
        EXPECT_EQ(Names(volume, ""), std::vector<std::string>{});

        ASSERT_EQ(volume.MakeDirectory("MUSIC"), 0);
        ASSERT_EQ(volume.MakeDirectory("MUSIC/Albums of 2020"), 0);
        // Names are compared without regard to case, so "music" collides with the existing
        // "MUSIC".
        EXPECT_EQ(volume.MakeDirectory("music"), EEXIST);
        const Bytes big = Content(300000, 1);
        ASSERT_EQ(volume.WriteFile("README.TXT", Content(42, 2)), 0);
        // A backslash separates folders as a slash does. 300000 bytes need a chain of many
        // clusters, which the shrinking and deleting below have to give back.
        ASSERT_EQ(volume.WriteFile("MUSIC\\Albums of 2020\\Track one.mp3", big), 0);
        ASSERT_EQ(volume.WriteFile("MUSIC/café licence.hds", Content(700, 3)), 0);
        ASSERT_EQ(volume.WriteFile("empty", {}), 0);
        // Many long names with one basis: each gets its own short name.
        for (int i = 0; i < 12; ++i) {
            // The size, 100 + i, tells the files apart. Number 7 must read back as 107 bytes, so a
            // mix-up between the similar names would be noticed.
            ASSERT_EQ(volume.WriteFile("MUSIC/Long file name " + std::to_string(i) + ".txt",
                                       Content(100 + i, 4)),
                      0);
        }
        EXPECT_EQ(Names(volume, ""), (std::vector<std::string>{"MUSIC/", "README.TXT", "empty"}));
        // A slash at the start or the end of a folder path is ignored. The 14 entries are the
        // folder, the café file and the twelve long names, in the order they were created.
        const auto music = Names(volume, "/MUSIC/");
        ASSERT_EQ(music.size(), 14U);
        EXPECT_EQ(music[0], "Albums of 2020/");
        EXPECT_EQ(music[1], "café licence.hds");
        EXPECT_EQ(music[13], "Long file name 11.txt");
        Bytes back;
        // The lookup uses other capitals than the file was created with, in the folders as well as
        // in the name.
        ASSERT_EQ(volume.ReadFile("music/albums OF 2020/TRACK ONE.MP3", back, 1 << 20), 0);
        EXPECT_EQ(back, big);
        ASSERT_EQ(volume.ReadFile("MUSIC/Long file name 7.txt", back, 1 << 20), 0);
        EXPECT_EQ(back, Content(107, 4));
        // The last argument is the most the caller will accept: 300000 bytes against a limit of
        // 1000 are refused as EFBIG.
        EXPECT_EQ(volume.ReadFile("MUSIC/Albums of 2020/Track one.mp3", back, 1000), EFBIG);

        const std::string listing = OutsideCheck(dir, bytes, offset);
#ifndef _WIN32
        // mdir prints short names padded to eight characters and three. The twelfth long name
        // needs the two-digit tail "~12", so its base shrinks to five letters: LONGF~12 is exactly
        // eight.
        for (const char* name : {"Track one.mp3", "café licence.hds", "Long file name 11.txt",
                                 "README   TXT", "Albums of 2020", "LONGF~12 TXT"}) {
            EXPECT_NE(listing.find(name), std::string::npos) << name << "\n" << listing;
        }
#endif

        // Replaced by something smaller, then the whole folder goes: every cluster comes back.
        ASSERT_EQ(volume.WriteFile("MUSIC/Albums of 2020/Track one.mp3", Content(10, 5)), 0);
        ASSERT_EQ(volume.ReadFile("MUSIC/Albums of 2020/Track one.mp3", back, 1 << 20), 0);
        EXPECT_EQ(back, Content(10, 5));
        // A file can't take the place of a folder. The refusal must leave the folder intact, as
        // the next line deletes it.
        EXPECT_EQ(volume.WriteFile("MUSIC", Content(10, 5)), EISDIR);
        // One call removes the folder with its subfolder and files, it needn't be emptied first.
        ASSERT_EQ(volume.Delete("MUSIC"), 0);
        EXPECT_EQ(volume.Delete("MUSIC"), ENOENT);
        ASSERT_EQ(volume.Delete("README.TXT"), 0);
        ASSERT_EQ(volume.Delete("empty"), 0);
        rksim::FatFigures after;
        ASSERT_EQ(volume.Query(after), 0);
        // Equal counts mean that the clusters of the 300000 bytes, of their replacement and of the
        // folders themselves were all released.
        EXPECT_EQ(after.freeClusters, fresh.freeClusters);
        EXPECT_EQ(Names(volume, ""), std::vector<std::string>{});
        OutsideCheck(dir, bytes, offset, false);
    }
}

TEST(FatVolumeTest, RefusalsLeaveTheVolumeSound) {
    TempDir dir;
    MemoryBytes bytes(4 << 20);
    rksim::FatFormat format;
    format.partitioned = false;
    std::string error;
    ASSERT_EQ(rksim::FormatFat(bytes, format, error), 0) << error;
    rksim::FatVolume volume(bytes, 0);
    rksim::FatFigures fresh;
    ASSERT_EQ(volume.Query(fresh), 0);
    EXPECT_EQ(fresh.label, "NO NAME");

    std::vector<rksim::FatEntry> entries;
    // The error tells what is wrong with a path: EINVAL for one that climbs out or isn't a valid
    // name, ENOENT for a folder that doesn't exist, ENOTDIR where a file stands in the place of a
    // folder.
    EXPECT_EQ(volume.List("../..", entries), EINVAL);
    EXPECT_EQ(volume.List("NOWHERE", entries), ENOENT);
    // Forbidden characters, a climbing part and a trailing dot are refused, and so are the empty
    // path and "/", which name no file.
    for (const char* bad : {"a:b", "what?", "x/..", "trailing.", "", "/"}) {
        EXPECT_EQ(volume.WriteFile(bad, Content(1, 0)), EINVAL) << bad;
    }
    EXPECT_EQ(volume.WriteFile("NO/SUCH/FOLDER.TXT", Content(1, 0)), ENOENT);
    ASSERT_EQ(volume.WriteFile("FILE.TXT", Content(5, 0)), 0);
    EXPECT_EQ(volume.WriteFile("FILE.TXT/INSIDE.TXT", Content(5, 0)), ENOTDIR);
    EXPECT_EQ(volume.MakeDirectory("FILE.TXT"), EEXIST);

    // More than the volume holds: refused whole, nothing taken.
    rksim::FatFigures before;
    ASSERT_EQ(volume.Query(before), 0);
    const std::uint64_t clusterBytes =
        std::uint64_t{before.bytesPerSector} * before.sectorsPerCluster;
    // One cluster more than are free, so the file misses by the smallest possible amount.
    EXPECT_EQ(volume.WriteFile("HUGE.BIN", Bytes((before.freeClusters + 1) * clusterBytes)),
              ENOSPC);
    // FILE.TXT has 5 bytes and so holds one cluster. Even if that were released first, free + 1
    // clusters would be available, so free + 2 fits in neither order of work.
    EXPECT_EQ(volume.WriteFile("FILE.TXT", Bytes((before.freeClusters + 2) * clusterBytes)),
              ENOSPC);
    rksim::FatFigures unchanged;
    ASSERT_EQ(volume.Query(unchanged), 0);
    EXPECT_EQ(unchanged.freeClusters, before.freeClusters);
    Bytes back;
    ASSERT_EQ(volume.ReadFile("FILE.TXT", back, 100), 0);
    EXPECT_EQ(back, Content(5, 0)) << "a refused replacement keeps the file";

    // The fixed root folder holds 512 entries (the label takes one).
    int made = 0;
    int last = 0;
    // Empty files need no data cluster, and names like F0.TXT fit a short entry, so root entries
    // are what runs out. The limit of 600 ends the loop should the folder never report that it is
    // full.
    while ((last = volume.WriteFile("F" + std::to_string(made) + ".TXT", {})) == 0 && made < 600) {
        ++made;
    }
    EXPECT_EQ(last, ENOSPC);
    // Of the 512 entries the label and FILE.TXT take two, which leaves 510.
    EXPECT_EQ(made, 512 - 2);
    OutsideCheck(dir, bytes, 0);
}

TEST(FatVolumeTest, DamagedVolumesFailInsteadOfLooping) {
    MemoryBytes bytes(4 << 20);
    rksim::FatFormat format;
    format.partitioned = false;
    std::string error;
    ASSERT_EQ(rksim::FormatFat(bytes, format, error), 0) << error;
    rksim::FatVolume volume(bytes, 0);
    ASSERT_EQ(volume.WriteFile("A.BIN", Content(9000, 1)), 0);
    ASSERT_EQ(volume.MakeDirectory("D"), 0);
    // FAT16 from sector 1: point the file's second cluster back at its first, and the folder's
    // cluster at a free one.
    const std::size_t fat = 512;
    Bytes& raw = bytes.Raw();
    // A FAT16 entry is two bytes, low byte first, so cluster 3 is described at 512 + 6 = 518. With
    // the value 2 there the chain runs 2, 3, 2, 3 without an end, and the reader has to notice
    // that by itself.
    raw[fat + 3 * 2] = 2;
    raw[fat + 3 * 2 + 1] = 0;
    Bytes back;
    EXPECT_EQ(volume.ReadFile("A.BIN", back, 1 << 20), EIO);
    // Deleting walks the same chain to release it, so it needs the same guard against going round.
    EXPECT_EQ(volume.Delete("A.BIN"), EIO);
    std::vector<rksim::FatEntry> entries;
    // The root folder of a FAT16 volume has a fixed area outside the clusters, so the damaged
    // chain doesn't touch it.
    EXPECT_EQ(volume.List("", entries), 0) << "the root still lists";

    // Not a volume at all.
    std::fill(raw.begin(), raw.begin() + 512, 0xFF);
    rksim::FatFigures figures;
    EXPECT_EQ(volume.Query(figures), EINVAL);
    EXPECT_EQ(volume.List("", entries), EINVAL);
    // 100 bytes are less than one sector, and an offset of 1000 lies beyond the end. Both must
    // give an error and not a read out of range.
    MemoryBytes tiny(100);
    EXPECT_EQ(rksim::FatVolume(tiny, 0).Query(figures), EINVAL);
    EXPECT_EQ(rksim::FatVolume(tiny, 1000).Query(figures), EINVAL);
    format.sectorSize = 8192;
    EXPECT_EQ(rksim::FormatFat(bytes, format, error), EINVAL);
    EXPECT_NE(error.find("8192"), std::string::npos) << error;
    // Back to a valid sector size, so that the next refusal is about FAT32 and not about the
    // sectors again. 4 MiB are 8192 sectors of 512 bytes, far below 65525 clusters.
    format.sectorSize = 512;
    format.fat32 = true;  // 4 MiB: fewer clusters than FAT32 has
    EXPECT_EQ(rksim::FormatFat(bytes, format, error), EINVAL);
    EXPECT_NE(error.find("FAT32"), std::string::npos) << error;
}

// Host files in and out: a copy out is touched only when the volume's file is found sound.
TEST(FatVolumeTest, HostFilesGoInAndOut) {
    TempDir dir;
    MemoryBytes bytes(4 << 20);
    rksim::FatFormat format;
    format.partitioned = false;
    std::string error;
    ASSERT_EQ(rksim::FormatFat(bytes, format, error), 0) << error;
    rksim::FatVolume volume(bytes, 0);
    const Bytes content = Content(5000, 9);
    const std::string in = dir.Path("in.bin");
    std::ofstream(in, std::ios::binary)
        .write(reinterpret_cast<const char*>(content.data()),
               static_cast<std::streamsize>(content.size()));
    // Opening the stream is enough to create the file, which stays empty.
    std::ofstream(dir.Path("empty.bin"), std::ios::binary);
    ASSERT_EQ(volume.CopyIn(in, "licence one.hds"), 0);
    ASSERT_EQ(volume.CopyIn(dir.Path("empty.bin"), "EMPTY.BIN"), 0);
    EXPECT_EQ(volume.CopyIn(dir.Path("missing.bin"), "MISSING.BIN"), ENOENT);
    EXPECT_EQ(volume.CopyIn(dir.Path(""), "FOLDER.BIN"), ENOENT) << "a folder is no file";

    const auto read = [](const std::string& path) {
        std::ifstream file(path, std::ios::binary);
        return Bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    };
    const std::string out = dir.Path("out.bin");
    ASSERT_EQ(volume.CopyOut("LICENCE ONE.HDS", out), 0);
    EXPECT_EQ(read(out), content);
    // out still holds the 5000 bytes of the previous copy. Reading it as empty shows that a copy
    // replaces the host file and doesn't just write over its beginning.
    ASSERT_EQ(volume.CopyOut("EMPTY.BIN", out), 0);
    EXPECT_TRUE(read(out).empty());
    // Fills out again, so that the failed copy after it has something it could destroy.
    ASSERT_EQ(volume.CopyOut("licence one.hds", out), 0);
    EXPECT_EQ(volume.CopyOut("NOT THERE.BIN", out), ENOENT);
    EXPECT_EQ(read(out), content) << "a failed copy leaves the host file as it was";
}

#ifndef _WIN32
// A volume made by other programs (mkfs.fat picks FAT12 at this size, mtools writes the long
// names) reads as they left it, and takes a file of ours that they read back.
TEST(FatVolumeTest, AVolumeOfOtherProgramsReadsAndTakesFiles) {
    TempDir dir;
    const std::string image = dir.Path("fat12.img");
    const std::vector<std::string> env = {"MTOOLS_SKIP_CHECK=1", "MTOOLSRC=/dev/null",
                                          "LC_ALL=C.UTF-8"};
    const Bytes content = Content(3000, 6);
    const std::string host = dir.Path("Their long name.txt");
    std::ofstream(host, std::ios::binary)
        .write(reinterpret_cast<const char*>(content.data()),
               static_cast<std::streamsize>(content.size()));
    // The order matters: the image must exist before the folder is made in it, and the folder
    // before the file is copied there. mkfs.fat counts the size in KiB, so 2048 gives the 2 MiB
    // that are read into memory below.
    for (const std::vector<std::string>& argv :
         {std::vector<std::string>{"mkfs.fat", "-C", "-n", "THEIRS", image, "2048"},
          {"mmd", "-i", image, "::/Sub folder"},
          {"mcopy", "-i", image, host, "::/Sub folder/Their long name.txt"}}) {
        const auto run = argv[0] == "mkfs.fat" ? rksim::RunTool(argv) : rksim::RunTool(argv, env);
        ASSERT_EQ(run.exitCode, 0) << argv[0] << ": " << run.output;
    }
    MemoryBytes bytes(2048 * 1024);
    std::ifstream(image, std::ios::binary)
        .read(reinterpret_cast<char*>(bytes.Raw().data()),
              static_cast<std::streamsize>(bytes.Raw().size()));
    rksim::FatVolume volume(bytes, 0);
    rksim::FatFigures figures;
    ASSERT_EQ(volume.Query(figures), 0);
    EXPECT_EQ(figures.label, "THEIRS");
    // The number of clusters decides the FAT type, and below 4085 it is FAT12. FormatFat is asked
    // for FAT16 or FAT32 elsewhere in these tests, so the 12-bit entries are covered here.
    EXPECT_LT(figures.totalClusters, 4085U) << "FAT12";
    EXPECT_EQ(Names(volume, ""), std::vector<std::string>{"Sub folder/"});
    EXPECT_EQ(Names(volume, "Sub folder"), std::vector<std::string>{"Their long name.txt"});
    Bytes back;
    ASSERT_EQ(volume.ReadFile("Sub folder/Their long name.txt", back, 1 << 20), 0);
    EXPECT_EQ(back, content);
    // Two FAT12 entries share three bytes, so writing one must preserve half of a byte that
    // belongs to its neighbour. fsck.fat would report a chain spoiled that way.
    ASSERT_EQ(volume.WriteFile("Sub folder/Ours too.bin", Content(7000, 7)), 0);
    // Besides checking, this saves the changed memory as volume.img. The copy below needs it,
    // because fat12.img on disk doesn't have the new file.
    const std::string listing = OutsideCheck(dir, bytes, 0);
    EXPECT_NE(listing.find("Ours too.bin"), std::string::npos) << listing;
    const auto copy = rksim::RunTool(
        {"mcopy", "-n", "-i", dir.Path("volume.img"), "::/Sub folder/Ours too.bin", dir.Path("o")},
        env);
    ASSERT_EQ(copy.exitCode, 0) << copy.output;
    std::ifstream ours(dir.Path("o"), std::ios::binary);
    // Our file has gone through mcopy and back to the host, so its content is confirmed by a
    // reader other than FatVolume.
    EXPECT_EQ(Bytes((std::istreambuf_iterator<char>(ours)), std::istreambuf_iterator<char>()),
              Content(7000, 7));
}
#endif
