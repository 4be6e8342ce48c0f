// The details display against the recording view and the scripted engine: what the panel, the
// version texts and the log get from the engine's answers in each layout.
#include "ui/presenter/details_display.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "resources/string_tables.h"
#include "tests/ui/dialog_doubles.h"

namespace {

struct DetailsRig {
    explicit DetailsRig(RkDialogLayout layout)
        : resource(&config, RkBuiltInStringTables(), 0x0409), display(layout, Parts()) {
        config.SetResource(&resource);
    }
    RkDetailsDisplayParts Parts() {
        RkDetailsDisplayParts parts;
        parts.view = &view;
        parts.engine = &engine;
        parts.owner = &owner;
        parts.config = &config;
        parts.resource = &resource;
        parts.logger = &logger;
        parts.boundResources = 12;
        return parts;
    }
    // A search that found the player in `mode`, then what the dialog calls after it.
    void Search(RkDeviceMode mode) {
        engine.idleMode = mode;
        engine.InitializeDeviceInterface(false);
        display.RefreshVersions();
        display.ShowDeviceDetails();
    }
    bool Logged(const std::string& line) const {
        const auto lines = logger.Lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    CRkConfigInfo config;
    CRkResource resource;
    CRkRecordingView view;
    CRkScriptedEngine engine;
    CRkRecordingOwner owner;
    CRkRecordingLogger logger;
    CRkDetailsDisplay display;
};

TEST(DetailsDisplay, AdvancedPanelShowsAHostlinkPlayersValues) {
    DetailsRig rig(RkDialogLayout::kAdvanced);
    rig.display.ClearDetailsTexts();
    rig.display.InitDetailsPanel();
    rig.display.ClearDeviceDetails();
    rig.Search(RkDeviceMode::kModeHostlink);

    EXPECT_EQ(rig.view.Text(1069), "Updater Information");
    EXPECT_EQ(rig.view.Text(1063), "1.785.7.009");
    EXPECT_EQ(rig.view.Text(1068), "12");
    EXPECT_EQ(rig.view.Text(1065), "3700");
    EXPECT_EQ(rig.view.Text(1067), "0xA2");
    EXPECT_EQ(rig.view.Text(1092), "8(MB)");
    EXPECT_EQ(rig.view.Text(1123), "0AB1");
    for (const int caption : {1085, 1084, 1110, 1122, 1083}) {
        EXPECT_TRUE(rig.view.Enabled(caption)) << caption;
    }
    // The virtual RAM read failed: its value stays empty and its caption disabled.
    EXPECT_EQ(rig.view.Text(1091), "");
    EXPECT_FALSE(rig.view.Enabled(1109));
    EXPECT_FALSE(rig.view.Shown(1132)) << "NAND captions stay hidden until NAND details";
    EXPECT_EQ(rig.view.Text(RkDlgCtl::kCurrentVersion), "1.00");
    EXPECT_EQ(rig.view.Text(RkDlgCtl::kUpgradeVersion), "2.04");

    // A player the panel cannot describe clears the values it showed.
    rig.Search(RkDeviceMode::kModeRecovery);
    EXPECT_EQ(rig.view.Text(1065), "");
    EXPECT_EQ(rig.view.Text(1123), "");
    EXPECT_TRUE(rig.view.Enabled(1085));
    EXPECT_FALSE(rig.view.Enabled(1084));
    EXPECT_FALSE(rig.view.Enabled(1122));
}

TEST(DetailsDisplay, VersionTextsInTheOtherLayouts) {
    struct Case {
        const char* name;
        RkDialogLayout layout;
        RkDeviceMode mode;
        RkResult versions;
        RkResult bound;
        const char* current;  // null: nothing shown
        const char* upgrade;
        RkResult result;
    };
    const RkResult none = RKERR_DEVICE_NOT_INITIALIZED;
    for (const Case& c : {
             Case{"minimal, hostlink", RkDialogLayout::kMinimal, RkDeviceMode::kModeHostlink,
                  RKERR_SUCCESS, RKERR_SUCCESS, "1.00", "2.04", RKERR_SUCCESS},
             Case{"standard, updater", RkDialogLayout::kStandard, RkDeviceMode::kModeUpdater,
                  RKERR_SUCCESS, RKERR_SUCCESS, "1.00", "2.04", RKERR_SUCCESS},
             Case{"limited: bound upgrade", RkDialogLayout::kStandard, RkDeviceMode::kModeLimited,
                  RKERR_SUCCESS, RKERR_SUCCESS, "1.00", "2.03", RKERR_SUCCESS},
             Case{"no device: bound upgrade", RkDialogLayout::kMinimal, RkDeviceMode::kModeNone,
                  none, RKERR_SUCCESS, "0.00", "2.03", RKERR_SUCCESS},
             Case{"nothing readable", RkDialogLayout::kMinimal, RkDeviceMode::kModeNone, none,
                  RKERR_NOT_SUPPORTED, nullptr, nullptr, RKERR_NOT_SUPPORTED},
         }) {
        DetailsRig rig(c.layout);
        rig.engine.versionsResult = c.versions;
        rig.engine.boundResult = c.bound;
        rig.engine.idleMode = c.mode;
        rig.engine.InitializeDeviceInterface(false);
        EXPECT_EQ(rig.display.RefreshVersions(), c.result) << c.name;
        if (c.current != nullptr) {
            EXPECT_EQ(rig.view.Text(RkDlgCtl::kCurrentVersion), c.current) << c.name;
            EXPECT_EQ(rig.view.Text(RkDlgCtl::kUpgradeVersion), c.upgrade) << c.name;
            EXPECT_TRUE(rig.owner.Reports().empty()) << c.name;
        } else {
            EXPECT_EQ(rig.view.Touched(), std::set<int>{}) << c.name;
            EXPECT_EQ(rig.owner.Reports(), std::vector<std::string>{"report -5"}) << c.name;
        }
        // Outside the advanced layout only the version texts are addressed.
        rig.display.InitDetailsPanel();
        rig.display.ShowDeviceDetails();
        rig.display.ClearDeviceDetails();
        for (const int id : rig.view.Touched()) {
            EXPECT_TRUE(id == RkDlgCtl::kCurrentVersion || id == RkDlgCtl::kUpgradeVersion)
                << c.name << ": " << id;
        }
    }
}

TEST(DetailsDisplay, DumpGoesToTheLog) {
    DetailsRig rig(RkDialogLayout::kAdvanced);
    rig.display.InitDetailsPanel();
    rig.Search(RkDeviceMode::kModeHostlink);
    rig.view.Click(RkDlgCtl::kFullErase, true);
    rig.view.Enable(RkDlgCtl::kLanguage, false);

    rig.display.WriteDetailsToLog(true, true);
    const auto full = rig.logger.Lines();
    ASSERT_FALSE(full.empty());
    EXPECT_EQ(full.front(), "Dumping Updater/Device details.");
    EXPECT_TRUE(rig.Logged(" Version:1.785.7.009"));
    EXPECT_TRUE(rig.Logged(" Chip ID:3700"));
    EXPECT_TRUE(rig.Logged(" ROM Revision:0xA2"));
    EXPECT_TRUE(rig.Logged(" Mode:")) << "the mode slot is written empty";
    EXPECT_TRUE(rig.Logged(" Full Media Erase: Yes"));
    EXPECT_TRUE(std::any_of(full.begin(), full.end(), [](const std::string& line) {
        return line.find("Format Data Area: Yes") != std::string::npos;
    }));

    // After a run only the heading and the data area's five lines.
    DetailsRig minimal(RkDialogLayout::kMinimal);
    minimal.Search(RkDeviceMode::kModeHostlink);
    minimal.display.RefreshAfterRun('E');
    const auto after = minimal.logger.Lines();
    EXPECT_EQ(after.size(), 6u);
    EXPECT_FALSE(minimal.Logged(" Chip ID:3700"));
}

}  // namespace
