// Child processes of desktop and system tools: how they end, and bounded output.
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <string>
#include <string_view>

#include "platform/linux/desktop_process.h"

using rk::desktop::RkProcessOptions;
using rk::desktop::RunProcess;

TEST(DesktopProcess, ExitStatusSignalAndStartFailure) {
    EXPECT_TRUE(RunProcess({"/bin/sh", "-c", "exit 0"}).Succeeded());
    const auto failed = RunProcess({"/bin/sh", "-c", "exit 126"});
    EXPECT_TRUE(failed.Started());
    EXPECT_EQ(failed.exitStatus, 126);
    EXPECT_EQ(RunProcess({"/bin/sh", "-c", "kill -9 $$"}).exitStatus, 128 + 9);
    EXPECT_EQ(RunProcess({"/nonexistent/rk-tool"}).spawnError, ENOENT);
    EXPECT_EQ(RunProcess({"rk-no-such-tool-in-path"}).spawnError, ENOENT);
    EXPECT_EQ(RunProcess({}).spawnError, EINVAL);
}

TEST(DesktopProcess, OutputIsCappedAndTheChildNeverBlocks) {
    RkProcessOptions options;
    options.captureLimit = 5;
    // 1 MiB is far more than a pipe holds: the child finishes only if the rest is drained.
    const auto r =
        RunProcess({"/bin/sh", "-c", "printf 'hello world'; head -c 1048576 /dev/zero"}, options);
    EXPECT_TRUE(r.Succeeded());
    EXPECT_EQ(r.output, "hello");
    // Arguments travel as they are: no shell reads them.
    options.captureLimit = 256;
    const auto echoed = RunProcess({"/bin/echo", "$HOME; `x` 'q'"}, options);
    EXPECT_EQ(echoed.output, "$HOME; `x` 'q'\n");
}

TEST(DesktopProcess, FindsExecutablesOnlyInTheGivenDirectories) {
    constexpr std::array<std::string_view, 2> dirs = {"/nonexistent", "/bin"};
    EXPECT_EQ(rk::desktop::FindExecutableIn("sh", dirs), "/bin/sh");
    EXPECT_EQ(rk::desktop::FindExecutableIn("rk-no-such-tool", dirs), "");
    EXPECT_EQ(rk::desktop::FindExecutableIn("../bin/sh", dirs), "");
    constexpr std::array<std::string_view, 1> etc = {"/etc"};
    EXPECT_EQ(rk::desktop::FindExecutableIn("passwd", etc), "");  // a file, not executable
}
