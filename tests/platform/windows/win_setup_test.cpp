// What the Windows host sets up on the machine: the recovery form's driver package (its setup
// information file and its staging) and the shell's AutoPlay hold, against the fake system
// layer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/windows/win_autoplay.h"
#include "platform/windows/win_driver.h"
#include "platform/windows/win_host.h"
#include "tests/platform/windows/fake_win_sys.h"
#include "tests/support/remove_tree.h"

namespace {

using namespace rk::winhost;

RkRecoveryPackage Package() {
    RkRecoveryPackage p;
    p.vendorId = 0xF1E8;
    p.productId = 0x3A01;
    p.provider = "ZUMA";
    p.deviceName = "HALCYRA \"recovery\" 100%";
    return p;
}

TEST(WinDriver, SetupFileBindsWinUsbToTheBootRomsIdsAndItsInterfaceClass) {
    const std::string inf = RecoveryInfText(Package());
    for (const char* line : {
             "Signature   = \"$Windows NT$\"\r\n",
             "Class       = Player_Recovery_Device\r\n",
             "CatalogFile = rkrecovery.cat\r\n",
             "%DeviceName% = Recovery_Install, USB\\VID_F1E8&PID_3A01\r\n",
             "[Devices.NTamd64]\r\n",
             "Include = winusb.inf\r\nNeeds   = WINUSB.NT\r\n",
             "Needs   = WINUSB.NT.Services\r\n",
             "HKR,,DeviceInterfaceGUIDs,0x10000,\"{A441A6E1-EC62-46FB-9989-2CD78F1AAA34}\"\r\n",
             "ClassName    = \"Player Recovery Device Class\"\r\n",
             "DeviceName   = \"HALCYRA \"\"recovery\"\" 100%%\"\r\n",
         }) {
        EXPECT_NE(inf.find(line), std::string::npos) << line;
    }
    // Every line ends in CRLF, and no name can start a line of its own.
    RkRecoveryPackage broken = Package();
    broken.provider = "ZUMA\r\n[Evil]";
    const std::string text = RecoveryInfText(broken);
    EXPECT_EQ(text.find("\r\n[Evil]"), std::string::npos);
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
        ASSERT_GT(at, 0U);
        EXPECT_EQ(text[at - 1], '\r');
    }
}

TEST(WinDriver, StagingWritesTheFileAndHandsItToTheSetupServicesFromItsFolder) {
    rktest::ScratchDir scratch("rk-windrv");
    rktest::FakeWinSys sys;
    const std::string folder = scratch.Path().string();
    ASSERT_EQ(StageRecoveryPackage(sys, folder, Package()), rk::kSysOk);
    const std::string path = (scratch.Path() / kRecoveryInfName).string();
    std::ifstream in(scratch.Path() / kRecoveryInfName, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), RecoveryInfText(Package()));
    EXPECT_EQ(sys.CallsStartingWith("copyoeminf"),
              (std::vector<std::string>{"copyoeminf " + path + " " + folder}));

    rktest::FakeWinSys never;
    EXPECT_NE(StageRecoveryPackage(never, (scratch.Path() / "missing").string(), Package()),
              rk::kSysOk);
    EXPECT_TRUE(never.CallsStartingWith("copyoeminf").empty()) << "nothing written, nothing staged";
}

// A refused staging keeps the system's reason; a package the system already holds is staged.
TEST(WinDriver, StagingAnswersTheSystemsRefusalAndTakesAnAlreadyStagedPackage) {
    rktest::ScratchDir scratch("rk-windrv");
    const std::string folder = scratch.Path().string();
    for (const std::uint32_t answer :
         {kWinErrAccessDenied, std::uint32_t{0xE000022F}, kWinErrFileExists}) {
        SCOPED_TRACE(answer);
        rktest::FakeWinSys sys;
        sys.copyOemInfError = answer;
        std::uint32_t systemError = 1;
        const rk::RkSysError result = StageRecoveryPackage(sys, folder, Package(), &systemError);
        if (answer == kWinErrFileExists) {
            EXPECT_EQ(result, rk::kSysOk);
            EXPECT_EQ(systemError, 0U);
        } else {
            EXPECT_NE(result, rk::kSysOk);
            EXPECT_EQ(systemError, answer);
        }
    }
}

// Staged means one of the system's setup files is this package's text byte for byte: another
// package, the same text cut short or longer, or other ids do not count, nor does a listing the
// system refuses; a staging the system took makes the check answer yes.
TEST(WinDriver, CheckFindsTheSamePackageAmongTheStagedFilesOnly) {
    rktest::ScratchDir scratch("rk-windrv");
    const std::string text = RecoveryInfText(Package());
    RkRecoveryPackage otherIds = Package();
    otherIds.productId = 0x3A02;
    const auto write = [&](const char* name, const std::string& content) {
        const std::filesystem::path path = scratch.Path() / name;
        std::ofstream(path, std::ios::binary) << content;
        return path.wstring();
    };
    const std::wstring same = write("oem3.inf", text);
    const std::wstring other = write("oem1.inf", RecoveryInfText(otherIds));
    std::string flipped = text;
    flipped[flipped.size() / 2] ^= 0x20;
    const std::wstring sameSize = write("oem2.inf", flipped);
    const std::wstring shorter = write("oem4.inf", text.substr(0, text.size() - 1));
    const std::wstring longer = write("oem5.inf", text + ";");
    const std::wstring missing = (scratch.Path() / "oem9.inf").wstring();
    const struct {
        const char* name;
        std::vector<std::wstring> staged;
        std::uint32_t listError;
        bool expected;
    } cases[] = {
        {"none staged", {}, 0, false},
        {"others only", {other, sameSize, shorter, longer, missing}, 0, false},
        {"among others", {missing, other, sameSize, same}, 0, true},
        {"listing refused", {same}, kWinErrAccessDenied, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rktest::FakeWinSys sys;
        sys.stagedInfs = c.staged;
        sys.stagedInfsError = c.listError;
        EXPECT_EQ(IsRecoveryPackageStaged(sys, Package()), c.expected);
    }

    rktest::FakeWinSys sys;
    const std::filesystem::path store = scratch.Path() / "store";
    std::filesystem::create_directories(store);
    sys.stagingFolder = store.wstring();
    sys.stagedInfs = {other};
    ASSERT_FALSE(IsRecoveryPackageStaged(sys, Package()));
    const std::filesystem::path source = scratch.Path() / "source";
    std::filesystem::create_directories(source);
    ASSERT_EQ(StageRecoveryPackage(sys, source.string(), Package()), rk::kSysOk);
    EXPECT_TRUE(IsRecoveryPackageStaged(sys, Package()));
}

TEST(WinAutoplay, PathsOnTheRejectedLettersAreRefused) {
    EXPECT_TRUE(RefusesAutoplay(L"E:\\", kDefaultRejectLetters));
    EXPECT_FALSE(RefusesAutoplay(L"C:\\", kDefaultRejectLetters));
    EXPECT_FALSE(RefusesAutoplay(L"e:\\", kDefaultRejectLetters)) << "upper case only";
    EXPECT_TRUE(RefusesAutoplay(L"c:\\Data", kDefaultRejectLetters));
}

TEST(WinAutoplay, HoldTurnsTheUsersSwitchOffForItsTimeAndRegistersTheCanceller) {
    const std::wstring user = rktest::FakeWinSys::RegName(
        RkWinRegRoot::kCurrentUser, RkWinRegView::kDefault, kUserAutoplayKey, kUserAutoplayValue);
    const std::wstring cancel =
        rktest::FakeWinSys::RegName(RkWinRegRoot::kLocalMachine, RkWinRegView::kDefault,
                                    kCancelListKey, L"66A32FE6-229D-427B-A608-D273F40C034C");
    struct Case {
        const char* name;
        std::uint32_t major;
        const wchar_t* before;  // null: no value
        const wchar_t* during;
        const wchar_t* after;
    };
    const std::vector<Case> cases = {
        {"on, Vista and later", 10, L"0", L"1", L"0"},
        {"already off", 6, L"1", L"1", L"1"},
        {"never set", 10, nullptr, nullptr, nullptr},
        {"XP has no switch", 5, L"0", L"0", L"0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto sys = std::make_shared<rktest::FakeWinSys>();
        sys->osMajor = c.major;
        sys->registryKeys[kUserAutoplayKey] = true;
        if (c.before != nullptr) {
            sys->registryValues[user] = c.before;
        }
        const auto value = [&]() -> const wchar_t* {
            const auto it = sys->registryValues.find(user);
            return it == sys->registryValues.end() ? nullptr : it->second.c_str();
        };
        {
            CRkWinAutoplayHold hold(sys);
            EXPECT_EQ(hold.RegistrationError(), 0U);
            EXPECT_EQ(value() == nullptr, c.during == nullptr);
            if (c.during != nullptr && value() != nullptr) {
                EXPECT_EQ(std::wstring(value()), c.during);
            }
            EXPECT_EQ(sys->registryValues.count(cancel), 1U) << "the cancel list names the class";
            ASSERT_TRUE(sys->autoplayRefuse);
            EXPECT_TRUE(sys->autoplayRefuse(L"F:\\"));
            EXPECT_FALSE(sys->autoplayRefuse(L"C:\\"));
        }
        EXPECT_FALSE(sys->autoplayRefuse) << "revoked with the hold";
        EXPECT_EQ(value() == nullptr, c.after == nullptr);
        if (c.after != nullptr && value() != nullptr) {
            EXPECT_EQ(std::wstring(value()), c.after);
        }
    }
}

TEST(WinAutoplay, TheHostHoldsAutoplayOnlyWhenAsked) {
    auto sys = std::make_shared<rktest::FakeWinSys>();
    {
        CRkWinHost host({}, sys);
        EXPECT_TRUE(sys->CallsStartingWith("register").empty());
    }
    RkWinHostOptions options;
    options.holdAutoplay = true;
    {
        CRkWinHost host(std::move(options), sys);
        EXPECT_EQ(sys->CallsStartingWith("register").size(), 1U);
    }
    EXPECT_EQ(sys->CallsStartingWith("revoke").size(), 1U);
}

}  // namespace
