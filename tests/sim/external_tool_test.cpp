// Outside programs of the virtual player: each one's package is known, and a missing one stops
// with the package to install instead of an unexplained failure.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "sim/external_tool.h"
#include "tests/sim/sim_test_support.h"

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

TEST(ExternalToolTest, EveryProgramThePlayerAndItsTestsRunHasItsPackage) {
    struct Case {
        const char* program;
        const char* package;
    };
    for (const Case c :
         {Case{"mkfs.fat", "dosfstools"}, Case{"fsck.fat", "dosfstools"},
          Case{"mpartition", "mtools"}, Case{"mdir", "mtools"}, Case{"mcopy", "mtools"},
          Case{"mmd", "mtools"}, Case{"mdel", "mtools"}, Case{"mdeltree", "mtools"}}) {
        EXPECT_EQ(rksim::ToolPackage(c.program), c.package) << c.program;
    }
    // An unknown name gives an empty string.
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

TEST(ExternalToolTest, PlayerWithoutMtoolsFailsNamingThePackage) {
    const TempDir dir;
    const ScopedPath path(dir.Path());
    rksim::CreateOptions options;
    options.settings.capacityBytes = 16ULL << 20;
    std::string error;
    // Create returns null and hands the tool's message on through error, so its caller learns
    // which package to install.
    EXPECT_EQ(rksim::Player::Create(dir.Path("player"), options, error), nullptr);
    EXPECT_NE(error.find("install the Debian package mtools"), std::string::npos) << error;
}
