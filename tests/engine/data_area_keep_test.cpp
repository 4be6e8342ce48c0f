// What the data area's keeping takes from the volume: its listing as outside input (names,
// paths, depth, sizes, count bounded; links passed over), and the files it leaves out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/data_area_keep.h"
#include "platform/sim/sim_host.h"
#include "tests/support/host_doubles.h"

namespace {

// A volume whose folders a test writes down.
class CListedVolume final : public CRkForwardingHost {
public:
    explicit CListedVolume(rk::IRkHost& inner) : CRkForwardingHost(inner) {}
    // Keyed by the path from the volume's root, parts joined by one slash and none in front: "" is
    // the root, "Music/Live" a folder two levels down.
    std::map<std::string, std::vector<rk::RkFileEntry>> folders;
    // The letter is ignored, so the 'D' the tests pass stands for whichever volume the map
    // describes.
    rk::RkSysError ListFiles(char /*letter*/, std::string_view folder,
                             std::vector<rk::RkFileEntry>& entries) override {
        const auto it = folders.find(std::string(folder));
        // A folder without a key is a read error, not an empty folder; an empty one needs its own
        // key with no entries, as "Empty" has below.
        if (it == folders.end()) {
            return rk::kSysErrIo;
        }
        entries = it->second;
        return rk::kSysOk;
    }
};

rk::RkFileEntry File(std::string name, std::uint64_t size = 1) {
    return {std::move(name), false, size, false};
}
rk::RkFileEntry Folder(std::string name) {
    return {std::move(name), true, 0, false};
}

// A folder's whole listing comes out before the contents of its subfolders, which is why "Empty/"
// stands before the song in "Music". The link in "Music" appears nowhere in the result.
TEST(DataAreaKeep, ListsEveryFileAndFolderEachFolderFirst) {
    rk::CRkSimHost sim;
    CListedVolume volume(sim);
    volume.folders[""] = {File("README.TXT", 10), Folder("Music"), Folder("Empty")};
    volume.folders["Music"] = {
        File("Ünïcødé song.mp3", 300), Folder("Live"), {"link", false, 0, true}};
    volume.folders["Music/Live"] = {File("a long name with spaces.ogg", 7)};
    volume.folders["Empty"] = {};
    std::vector<RkVolumeEntry> out;
    std::string why;
    ASSERT_TRUE(RkListVolumeTree(volume, 'D', &out, &why)) << why;
    std::vector<std::string> paths;
    for (const RkVolumeEntry& e : out) {
        paths.push_back(e.path + (e.isDirectory ? "/" : "=" + std::to_string(e.size)));
    }
    EXPECT_EQ(paths, (std::vector<std::string>{"README.TXT=10", "Music/", "Empty/",
                                               "Music/Ünïcødé song.mp3=300", "Music/Live/",
                                               "Music/Live/a long name with spaces.ogg=7"}));
}

TEST(DataAreaKeep, AVolumeBeyondTheBoundsCannotBeKept) {
    struct Case {
        const char* name;
        std::function<void(CListedVolume&)> script;
        const char* why;
    };
    // Each script steps over one bound, and `why` is a piece of the reason expected, so a refusal
    // on other grounds fails the case.
    const Case cases[] = {
        {"an unreadable folder", [](CListedVolume& v) { v.folders[""] = {Folder("Gone")}; },
         "cannot be read"},
        {"a name with a backslash", [](CListedVolume& v) { v.folders[""] = {File("a\\b")}; },
         "cannot be copied"},
        {"a name with a line break", [](CListedVolume& v) { v.folders[""] = {File("a\nb")}; },
         "cannot be copied"},
        {"a dot-dot name", [](CListedVolume& v) { v.folders[""] = {Folder("..")}; },
         "cannot be copied"},
        {"a file too large",
         [](CListedVolume& v) { v.folders[""] = {File("big.bin", kRkMaxKeptFileBytes + 1)}; },
         "is larger than"},
        {"a path too long",
         [](CListedVolume& v) {
             v.folders[""] = {Folder(std::string(200, 'a'))};
             // The file name alone is kRkMaxKeptPath long; the 200-letter folder and the slash
             // before it put the path 201 characters over.
             v.folders[std::string(200, 'a')] = {File(std::string(kRkMaxKeptPath, 'b'))};
         },
         "longer than"},
        {"folders too deep",
         [](CListedVolume& v) {
             std::string path;
             // Runs kRkMaxKeptDepth + 1 times and so nests one folder more than that constant. The
             // innermost one gets an empty listing below, so that a failed read cannot be the
             // cause of the refusal.
             for (int i = 0; i <= kRkMaxKeptDepth; ++i) {
                 v.folders[path] = {Folder("d")};
                 path += path.empty() ? "d" : "/d";
             }
             v.folders[path] = {};
         },
         "deeper than"},
        {"a loop of folders (the same folder listed inside itself)",
         [](CListedVolume& v) {
             v.folders[""] = {Folder("x")};
             // Paths of 1, 3, 5 and so on up to 199 characters give a hundred levels. The chain
             // ends in a folder without a key; the expected reason shows that the depth stops the
             // walk before it gets there.
             for (std::string path = "x"; path.size() < 200; path += "/x") {
                 v.folders[path] = {Folder("x")};
             }
         },
         "deeper than"},
        {"too many files",
         [](CListedVolume& v) {
             auto& root = v.folders[""];
             // Inclusive, so the root holds one file more than the limit.
             for (std::uint32_t i = 0; i <= kRkMaxKeptFiles; ++i) {
                 root.push_back(File("F" + std::to_string(i)));
             }
         },
         "more than"},
    };
    rk::CRkSimHost sim;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CListedVolume volume(sim);
        c.script(volume);
        std::vector<RkVolumeEntry> out;
        std::string why;
        EXPECT_FALSE(RkListVolumeTree(volume, 'D', &out, &why));
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
}

TEST(DataAreaKeep, LeavesOutTheSettingsFileAndSeparatelySavedLicences) {
    struct Case {
        const char* path;
        bool licencesSaved;
        bool leftOut;
    };
    // The settings file is matched without regard to case, and in the root: the one under "Music"
    // is kept. A licence file is left out in either place once the licences are saved separately;
    // the same DRM path with false is kept.
    for (const Case c : {Case{"SETTINGS.DAT", false, true}, Case{"settings.dat", false, true},
                         Case{"Music/SETTINGS.DAT", false, false},
                         Case{"DRM/LICENSE2.HDS", true, true}, Case{"LICENSE1.HDS", true, true},
                         Case{"DRM/LICENSE2.HDS", false, false}, Case{"song.mp3", true, false}}) {
        EXPECT_EQ(RkLeftOutOfKeep(c.path, c.licencesSaved), c.leftOut)
            << c.path << " " << c.licencesSaved;
    }
}

}  // namespace
