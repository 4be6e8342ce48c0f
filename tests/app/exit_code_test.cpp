// What a script sees of a run: the exit status of every kind of ending.
#include <gtest/gtest.h>

#include "app/exit_code.h"

namespace {

using rk::app::ExitStatusOf;
using rk::app::StartupExitCode;

// The status is the low eight bits of the code, so negative codes wrap upward: -300 + 512 = 212. A
// multiple of 256 such as -256 gives 0, which a script can't tell from success.
TEST(ExitCodeTest, StatusIsTheCodeModulo256) {
    const struct {
        RkResult code;
        int status;
    } cases[] = {
        {RKERR_SUCCESS, 0},
        {RKERR_VERIFY_FAILED, 199},
        {RKERR_RECONNECT_DEVICE, 203},
        {RKERR_INVALID_REQUEST, 253},
        {RKERR_UNSUPPORTED_OS, 229},
        {RKERR_NOT_ADMIN, 198},
        {-1, 255},
        {-256, 0},
        {-300, 212},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ExitStatusOf(c.code), c.status) << c.code;
    }
}

TEST(ExitCodeTest, StartupRefusalsKeepTheirCodeButAnotherCopyInFrontIsNoFailure) {
    for (const RkResult refused : {RKERR_UNSUPPORTED_OS, RKERR_NOT_ADMIN, RKERR_INVALID_REQUEST,
                                   RKERR_CREATE_MUTEX, RKERR_ACTIVATE_OTHER_INSTANCE}) {
        EXPECT_EQ(StartupExitCode(refused), refused);
    }
    // Only a failed hand-over to the running copy counts as a failure, through
    // RKERR_ACTIVATE_OTHER_INSTANCE in the loop above.
    EXPECT_EQ(StartupExitCode(RKERR_ALREADY_RUNNING), RKERR_SUCCESS);
    EXPECT_EQ(StartupExitCode(RKERR_SUCCESS), RKERR_SUCCESS);
}

}  // namespace
