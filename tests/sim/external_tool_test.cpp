// Outside programs the tests run as checks of the virtual player's volumes: each one's package
// is known, and a missing one stops with the package to install instead of an unexplained
// failure. The player itself runs none.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "tests/sim/sim_test_support.h"
#include "tests/support/external_tool.h"

using namespace simtest;

namespace {

// PATH for one test, put back afterwards.
class ScopedPath {
public:
    // getenv returns a pointer into the environment that setenv may overwrite, so the old value is
    // copied into a string before PATH is changed.
    explicit ScopedPath(const std::string& path) {
        if (const char* old = std::getenv("PATH")) {
            m_old = old;
        }
        ::setenv("PATH", path.c_str(), 1);
    }
    // A PATH that was not set at the start is removed again rather than left as an empty string:
    // an empty m_old means there was none.
    ~ScopedPath() {
        if (m_old) {
            ::setenv("PATH", m_old->c_str(), 1);
        } else {
            ::unsetenv("PATH");
        }
    }
    // A copy would put PATH back a second time when it is destroyed.
    ScopedPath(const ScopedPath&) = delete;
    ScopedPath& operator=(const ScopedPath&) = delete;

private:
    std::optional<std::string> m_old;
};

}  // namespace

TEST(ExternalToolTest, EveryProgramTheTestsRunHasItsPackage) {
    struct Case {
        const char* program;
        const char* package;
    };
    for (const Case c :
         {Case{"mkfs.fat", "dosfstools"}, Case{"fsck.fat", "dosfstools"}, Case{"mdir", "mtools"}}) {
        EXPECT_EQ(rksim::ToolPackage(c.program), c.package) << c.program;
    }
    EXPECT_EQ(rksim::ToolPackage("rk-no-such-program"), "");
    EXPECT_EQ(rksim::ToolPackage("mtools"), "") << "a package is no program";
}

TEST(ExternalToolTest, MissingProgramIsNotStartedAndNamesWhatToInstall) {
    // A program that cannot be started is reported in the returned ToolRun: started is false, the
    // exit code is not 0 and output holds the message.
    const rksim::ToolRun unlisted = rksim::RunTool({"rk-no-such-program", "--version"});
    EXPECT_FALSE(unlisted.started);
    EXPECT_NE(unlisted.exitCode, 0);
    EXPECT_EQ(unlisted.output, rksim::MissingToolMessage("rk-no-such-program"));
    EXPECT_NE(unlisted.output.find("no list in scripts/packages.d"), std::string::npos)
        << unlisted.output;

    // mtools lives in /usr/bin: an empty PATH hides it (the search adds only the sbin folders).
    const TempDir dir;
    // Declared after dir and so destroyed before it: PATH is put back while the folder object
    // still exists.
    const ScopedPath path(dir.Path());
    const rksim::ToolRun listed = rksim::RunTool({"mdir", "-V"});
    EXPECT_FALSE(listed.started);
    EXPECT_EQ(listed.output,
              "tool mdir missing: install the Debian package mtools (scripts/setup.sh installs "
              "every listed package)");
}

// The player makes, lists and changes its volume in-process: with no program on PATH it still
// comes out of the factory with its files, and a file goes in and out again.
TEST(ExternalToolTest, ThePlayerNeedsNoOutsideProgram) {
    const TempDir dir;
    const ScopedPath path(dir.Path());
    for (const bool fat32 : {false, true}) {
        rksim::CreateOptions options;
        options.settings.capacityBytes = (fat32 ? 48ULL : 16ULL) << 20;  // FAT32: 65525 clusters
        options.fat32 = fat32;
        std::string error;
        const std::string where = dir.Path(fat32 ? "player32" : "player16");
        auto player = rksim::Player::Create(where, options, error);
        ASSERT_NE(player, nullptr) << error;
        rksim::LunBytes bytes(*player, 0);
        rksim::FatVolume volume(bytes, rksim::kFatPartitionStart * 512);
        std::vector<rksim::FatEntry> drm;
        ASSERT_EQ(volume.List("DRM", drm), 0);
        ASSERT_EQ(drm.size(), 1U);
        EXPECT_EQ(drm[0].name, "LICENSE2.HDS");
        const Bytes content(3000, 0x3C);
        ASSERT_EQ(volume.WriteFile("DRM/new licence.hds", content), 0);
        Bytes back;
        ASSERT_EQ(volume.ReadFile("drm/NEW LICENCE.HDS", back, 1 << 20), 0);
        EXPECT_EQ(back, content);
    }
}
