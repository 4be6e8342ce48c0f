// The host classification table, the media-player version value, and what the classes and the
// host's settings mean to the rest of the program.
#include <gtest/gtest.h>

#include "config/host_checks.h"
#include "platform/sim/sim_host.h"

using rk::HostOsClass;

TEST(HostChecks, DesktopVersionsClassifyAsTheTableSays) {
    struct Case {
        std::uint32_t major, minor;
        bool key;
        HostOsClass expected;
    };
    const std::vector<Case> cases = {
        {5, 0, false, HostOsClass::kOsWin2000},     {5, 1, false, HostOsClass::kOsWinXp},
        {5, 2, false, HostOsClass::kOsWinXp64},     {5, 7, true, HostOsClass::kOsWinXp64},
        {6, 0, false, HostOsClass::kOsVista},       {6, 0, true, HostOsClass::kOsVista64},
        {6, 1, false, HostOsClass::kOsWinNewer},    {6, 3, true, HostOsClass::kOsWinNewer},
        {10, 0, false, HostOsClass::kOsWinNewer},   {4, 0, false, HostOsClass::kOsUnsupported},
        {0, 0, false, HostOsClass::kOsUnsupported},  // the version query failed
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rk::ClassifyDesktopVersion(c.major, c.minor, c.key), c.expected)
            << c.major << "." << c.minor << (c.key ? " with key" : "");
    }
}

// The version is read from bytes 2 and 3, low byte first, and 10 is the smallest that passes: {0,
// 0, 0, 1} gives 0x0100 = 256. A value that ends before byte 3 answers false.
TEST(HostChecks, MediaPlayerVersionIsTheSecondWordOfTheValue) {
    const std::vector<std::pair<std::vector<std::uint8_t>, bool>> cases = {
        {{0, 0, 10, 0, 0, 0, 0, 0}, true},
        {{0, 0, 11, 0, 0, 0, 0, 0}, true},
        {{0, 0, 0, 1, 0, 0, 0, 0}, true},  // 256
        {{0, 0, 9, 0, 0, 0, 0, 0}, false},
        {{10, 0, 9, 0, 0, 0, 0, 0}, false},  // the first word is not the version
        {{0, 0, 10}, false},                 // too short to hold the word
        {{}, false},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(rk::IsMediaPlayer10OrLater(value), expected) << value.size();
    }
}

TEST(HostChecks, ClassesDecideTheProgramsBehaviour) {
    struct Case {
        HostOsClass osClass;
        bool supported, bits64, popupWatcher, windowCloser, mtp;
    };
    const std::vector<Case> cases = {
        {HostOsClass::kOsWin2000, true, false, true, false, false},
        {HostOsClass::kOsWinXp, true, false, false, false, true},
        {HostOsClass::kOsWinXp64, true, true, false, false, true},
        {HostOsClass::kOsVista, true, false, false, true, true},
        {HostOsClass::kOsVista64, true, true, false, true, true},
        {HostOsClass::kOsWinNewer, true, true, false, true, true},
        {HostOsClass::kOsUnsupported, false, false, false, false, false},
        {HostOsClass::kOsLinux, true, false, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.osClass));
        EXPECT_EQ(rk::IsSupportedHost(c.osClass), c.supported);
        EXPECT_EQ(rk::Is64BitHost(c.osClass), c.bits64);
        EXPECT_EQ(rk::RunsRemovalPopupWatcher(c.osClass), c.popupWatcher);
        EXPECT_EQ(rk::RunsWindowCloser(c.osClass), c.windowCloser);
        EXPECT_EQ(rk::LooksForMtpSupport(c.osClass), c.mtp);
    }
}

TEST(HostChecks, SimulatedHostSettingsReachTheProgram) {
    rk::CRkSimHost host;
    // Both values are set on one host, so a setting read once and kept would fail on the second
    // pass.
    for (const bool admin : {true, false}) {
        host.SetUserAdmin(admin);
        EXPECT_EQ(rk::IsUserAdmin(host), admin);
    }
    struct Case {
        HostOsClass osClass;
        bool mtpAvailable;
        bool searchEnabled;
    };
    // The search needs both a class that looks for MTP and a host that has it: kOsLinux without
    // MTP fails the second condition, kOsUnsupported with MTP the first.
    const std::vector<Case> cases = {
        {HostOsClass::kOsLinux, true, true},        {HostOsClass::kOsLinux, false, false},
        {HostOsClass::kOsWinXp, true, true},        {HostOsClass::kOsVista64, true, true},
        {HostOsClass::kOsWin2000, true, false},  // never looked for on this class
        {HostOsClass::kOsUnsupported, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.osClass));
        host.SetHostOsClass(c.osClass);
        host.SetMtpAvailable(c.mtpAvailable);
        EXPECT_EQ(rk::GetHostOsClass(host), c.osClass);
        // Built after both setters and anew for each row, so no answer carries over from the row
        // before.
        const CRkGlobals globals(host);
        EXPECT_EQ(globals.MtpSearchEnabled(), c.searchEnabled);
        EXPECT_EQ(globals.GetObjectName(), "CRkGlobals");
    }
}
