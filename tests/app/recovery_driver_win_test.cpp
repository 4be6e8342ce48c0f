// The program's recovery driver package on Windows, against the fake system layer: without
// administrator rights nothing is written or staged and the reason says so; with them the setup
// file lands in the program's data folder, is staged from there, and the check then holds; a
// refusal of the system is explained.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "app/recovery_driver_win.h"
#include "platform/windows/win_host_files.h"
#include "tests/platform/windows/fake_win_sys.h"
#include "tests/support/remove_tree.h"

namespace {

namespace fs = std::filesystem;

TEST(WindowsRecoveryDriver, StagedFromTheDataFolderWithRightsAndExplainedWithout) {
    const struct {
        const char* name;
        bool admin;
        std::uint32_t systemAnswer;
        const char* reasonPart;  // "": staged
    } cases[] = {
        {"staged", true, 0, ""},
        {"no rights", false, 0, "administrator rights"},
        {"unsigned", true, 0xE000022F, "signed catalog"},
        {"catalog missing", true, 2, "is missing (its signed catalog)"},
        {"refused", true, 5, "error 0x00000005"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rktest::ScratchDir scratch("rk-drvapp");
        const fs::path store = scratch.Path() / "inf";
        fs::create_directories(store);
        auto sys = std::make_shared<rktest::FakeWinSys>();
        sys->admin = c.admin;
        sys->copyOemInfError = c.systemAnswer;
        sys->stagingFolder = store.wstring();
        rk::winhost::CRkWinHostFiles files((scratch.Path() / "data").string());
        const rk::app::RkRecoveryDriverParts parts = rk::app::RkWindowsRecoveryDriver(sys, files);
        ASSERT_TRUE(parts.isStaged && parts.stage);
        EXPECT_FALSE(parts.isStaged());

        const std::string reason = parts.stage();
        const fs::path written = scratch.Path() / "data" / rk::app::kRecoveryDriverFolder /
                                 rk::winhost::kRecoveryInfName;
        if (*c.reasonPart == 0) {
            EXPECT_EQ(reason, "");
            std::ifstream in(written, std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            EXPECT_EQ(text.str(),
                      rk::winhost::RecoveryInfText(rk::app::RkProductRecoveryPackage()));
            EXPECT_EQ(sys->CallsStartingWith("copyoeminf"),
                      (std::vector<std::string>{"copyoeminf " + written.string() + " " +
                                                written.parent_path().string()}));
            EXPECT_TRUE(parts.isStaged());
        } else {
            EXPECT_NE(reason.find(c.reasonPart), std::string::npos) << reason;
            EXPECT_FALSE(parts.isStaged());
            EXPECT_EQ(sys->CallsStartingWith("copyoeminf").size(), c.admin ? 1U : 0U);
            if (!c.admin) {
                EXPECT_FALSE(fs::exists(written)) << "nothing written without rights";
            }
        }
    }
}

// The package carries the boot ROM's recovery ids of the product, and the setup file the zip
// package carries is the very text the program stages.
TEST(WindowsRecoveryDriver, ProductPackageNamesTheRecoveryIdsAndIsTheOneTheZipCarries) {
    const std::string text = rk::winhost::RecoveryInfText(rk::app::RkProductRecoveryPackage());
    EXPECT_NE(text.find("USB\\VID_F1E8&PID_3A01\r\n"), std::string::npos) << text;
    std::ifstream in(RK_RECOVERY_INF, std::ios::binary);
    ASSERT_TRUE(in) << RK_RECOVERY_INF;
    std::stringstream carried;
    carried << in.rdbuf();
    EXPECT_EQ(carried.str(), text);
}

}  // namespace
