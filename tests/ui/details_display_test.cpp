// The details display against the recording view and the scripted engine: what the panel, the
// version texts and the log get from the engine's answers in each layout.
#include "ui/presenter/details_display.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "resources/string_tables.h"
#include "tests/ui/dialog_doubles.h"

namespace {

// Only the sizes follow the arguments. The geometry is fixed at 4 sectors x 0x8000 clusters =
// 0x20000 sectors of 512 bytes, which agrees with the total only at 64 MiB. Tests can therefore
// tell a figure computed from the clusters from one taken from the byte counts.
rk::RkVolumeInfo Volume(std::uint64_t total, std::uint64_t free) {
    rk::RkVolumeInfo volume;
    volume.fileSystem = "FAT";
    volume.totalBytes = total;
    volume.freeBytes = free;
    volume.bytesPerSector = 512;
    volume.sectorsPerCluster = 4;
    volume.totalClusters = 0x8000;
    return volume;
}

struct DetailsRig {
    explicit DetailsRig(RkDialogLayout layout)
        : resource(&config, RkBuiltInStringTables(), 0x0409), display(layout, Parts()) {
        config.SetResource(&resource);
    }
    RkDetailsDisplayParts Parts() {
        RkDetailsDisplayParts parts;
        parts.view = &view;
        parts.engine = engine.Ports();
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
    // These captions belong to values that were read, so they must be enabled. The failed virtual
    // RAM read below is the counterpart.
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
    // The second search runs on the same rig, so empty texts here prove that the old hostlink
    // values were removed and not merely never written.
    EXPECT_EQ(rig.view.Text(1065), "");
    EXPECT_EQ(rig.view.Text(1123), "");
    // Caption 1085 stays enabled even for a player without details, while the captions of the
    // values that were cleared go grey.
    EXPECT_TRUE(rig.view.Enabled(1085));
    EXPECT_FALSE(rig.view.Enabled(1084));
    EXPECT_FALSE(rig.view.Enabled(1122));
}

// Covers where the two version texts come from. Hostlink and updater players show the engine's
// pair, 1.00 and 2.04. For a limited player or no device the upgrade text is the bound version
// 2.03, and with no device the current one reads 0.00. If the bound versions fail as well, nothing
// is shown and the failure is reported.
TEST(DetailsDisplay, VersionTextsInTheOtherLayouts) {
    struct Case {
        const char* name;
        RkDialogLayout layout;
        RkDeviceMode mode;
        // What the engine answers when asked for the player's versions; the next field is its
        // answer for the bound images' versions, the fallback.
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
        // In the "no device" case the player's versions fail, yet the result is success because
        // the bound versions could be shown.
        EXPECT_EQ(rig.display.RefreshVersions(), c.result) << c.name;
        if (c.current != nullptr) {
            EXPECT_EQ(rig.view.Text(RkDlgCtl::kCurrentVersion), c.current) << c.name;
            EXPECT_EQ(rig.view.Text(RkDlgCtl::kUpgradeVersion), c.upgrade) << c.name;
            EXPECT_TRUE(rig.owner.Reports().empty()) << c.name;
        } else {
            // The set of touched controls must be empty: writing even a blank version text would
            // count as a failure.
            EXPECT_EQ(rig.view.Touched(), std::set<int>{}) << c.name;
            EXPECT_EQ(rig.owner.Reports(), std::vector<std::string>{"report -5"}) << c.name;
        }
        // Outside the advanced layout only the version texts are addressed.
        rig.display.InitDetailsPanel();
        // The panel calls run in the minimal and standard layouts here, and must not add any
        // control to those RefreshVersions() has touched.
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

    // After a run only the heading and the data area's five lines, read from the volume.
    DetailsRig minimal(RkDialogLayout::kMinimal);
    minimal.Search(RkDeviceMode::kModeHostlink);
    minimal.engine.volumes['E'] = Volume(64ull << 20, 60ull << 20);
    minimal.display.RefreshAfterRun('E');
    const auto after = minimal.logger.Lines();
    EXPECT_EQ(after.size(), 6u);
    EXPECT_FALSE(minimal.Logged(" Chip ID:3700"));
    EXPECT_TRUE(minimal.Logged(" Free Space:  60(MB)"));
    EXPECT_TRUE(minimal.Logged(" Sector Count:  0x20000")) << "4 sectors x 0x8000 clusters";
    // A volume that cannot be queried still gets the dump (the figures as they were), and so
    // does a run that never knew its data drive (declined, or failed in its search).
    minimal.display.RefreshAfterRun('F');
    EXPECT_EQ(minimal.logger.Lines().size(), 12u);
    minimal.display.RefreshAfterRun(0);
    const auto all = minimal.logger.Lines();
    ASSERT_EQ(all.size(), 18u);
    EXPECT_EQ(std::count(all.begin(), all.end(), after.front()), 3);
}

// The media type and the NAND values: each read that fails ends the reading where the device's
// rules say, and only the values read get a caption in the panel.
TEST(DetailsDisplay, MediaTypeAndNandDetails) {
    struct Case {
        const char* name;
        // Index of the read that fails, in the order the values are read: 0 chip selects, 1 maker,
        // 2 id, 3 capacity, 4 page size.
        int failsAt;  // -1: every read succeeds
        const char* chipSelects;
        const char* maker;
        const char* nandId;
        const char* capacity;
        const char* pageSize;
    };
    // In each case the values after the failing read stay empty. The id is special: when its read
    // fails the slot still gets a text built from zeros, "0.0.0000", and so counts as shown,
    // whereas failed chip selects, maker, capacity or page size leave an empty text.
    for (const Case& c : {
             Case{"all read", -1, "2", "Samsung", "ec.d5.14b6740", "512(MB)", "4096"},
             Case{"chip selects fail", 0, "", "", "", "", ""},
             Case{"maker fails", 1, "2", "", "", "", ""},
             Case{"id fails", 2, "2", "Samsung", "0.0.0000", "", ""},
             Case{"capacity fails", 3, "2", "Samsung", "ec.d5.14b6740", "", ""},
             Case{"page size fails", 4, "2", "Samsung", "ec.d5.14b6740", "512(MB)", ""},
         }) {
        DetailsRig rig(RkDialogLayout::kAdvanced);
        rig.display.InitDetailsPanel();
        // Set before ShowMediaType(), which does the NAND reads; the search before it does not
        // depend on this value.
        rig.engine.nandFailsAt = c.failsAt;
        rig.Search(RkDeviceMode::kModeHostlink);
        rig.display.ShowMediaType();
        EXPECT_EQ(rig.view.Text(1073), "NAND") << c.name;
        EXPECT_TRUE(rig.view.Enabled(1082)) << c.name;
        const struct {
            int caption;
            int value;
            const char* text;
            const char* captionText;
        } shown[] = {{1132, 1134, c.chipSelects, "Chip Selects Enabled:"},
                     {1117, 1120, c.maker, "Manufacturer:"},
                     {1081, 1075, c.nandId, "NAND ID:"},
                     {1079, 1097, c.capacity, "Capacity:"},
                     {1077, 1099, c.pageSize, "Page Size:"}};
        for (const auto& v : shown) {
            EXPECT_EQ(rig.view.Text(v.value), v.text) << c.name << ": " << v.value;
            // A caption is shown exactly when its value has text. The test on the first character
            // is true for any non-empty string, including the zero id.
            EXPECT_EQ(rig.view.Shown(v.caption), *v.text != 0) << c.name << ": " << v.caption;
            if (*v.text != 0) {
                EXPECT_EQ(rig.view.Text(v.caption), v.captionText) << c.name;
            }
        }
        // The slots are the display's own copy of the values, apart from the view, so they are
        // checked separately from the controls.
        const RkDetailsTexts texts = rig.display.Texts();
        EXPECT_EQ(texts[kSlotMediaType], "NAND") << c.name;
        EXPECT_EQ(texts[kSlotNandId], c.nandId) << c.name;
        // The cell type follows the id: no id gives no cell type, the zero id of a failed read
        // (case 2) gives "SLC", and the real id gives "MLC<2>". Cases 0 and 1 take the first
        // branch, because their reading ends before the id.
        EXPECT_EQ(texts[kSlotCellType], *c.nandId == 0   ? ""
                                        : c.failsAt == 2 ? "SLC"
                                                         : "MLC<2>")
            << c.name;
    }

    // Other media name their type only; a failed type read greys the caption.
    DetailsRig sd(RkDialogLayout::kAdvanced);
    sd.engine.mediaType = 1;
    sd.Search(RkDeviceMode::kModeHostlink);
    sd.display.ShowMediaType();
    EXPECT_EQ(sd.view.Text(1073), "MMC/SD");
    EXPECT_EQ(sd.display.Texts()[kSlotChipSelects], "");
    // The rig has already shown "MMC/SD". The failed second read has to empty the control and grey
    // its caption, yet leave the slot's old text in place.
    sd.engine.mediaTypeResult = RKERR_NOT_SUPPORTED;
    sd.display.ShowMediaType();
    EXPECT_EQ(sd.view.Text(1073), "");
    EXPECT_FALSE(sd.view.Enabled(1082));
    EXPECT_EQ(sd.display.Texts()[kSlotMediaType], "MMC/SD") << "a failed read keeps the slot";

    // Outside the advanced layout nothing is read.
    DetailsRig standard(RkDialogLayout::kStandard);
    standard.Search(RkDeviceMode::kModeHostlink);
    standard.display.ShowMediaType();
    EXPECT_EQ(standard.display.Texts()[kSlotMediaType], "");
}

// The data area: the drive's figures in the panel, the file systems it can take, and nothing
// for a player without a data drive.
TEST(DetailsDisplay, DataAreaDetailsAndFileSystemChoices) {
    struct Case {
        const char* name;
        std::uint64_t total;
        std::uint64_t free;
        std::uint8_t configured;
        std::vector<std::string> entries;
        int selected;  // data of the selected entry
        std::uint8_t configuredAfter;
    };
    for (const Case& c : {
             Case{"more than 2 GiB free",
                  4000ull << 20,
                  3000ull << 20,
                  kFsFat,
                  {"Default", "FAT32"},
                  kFsFat32,
                  kFsFat32},
             Case{"128 MB",
                  128ull << 20,
                  100ull << 20,
                  kFsFat32,
                  {"Default", "FAT"},
                  kFsFat,
                  kFsFat},
             Case{"1 GB",
                  1000ull << 20,
                  900ull << 20,
                  kFsDefault,
                  {"Default", "FAT", "FAT32"},
                  kFsDefault,
                  kFsDefault},
         }) {
        DetailsRig rig(RkDialogLayout::kAdvanced);
        rig.config.SetFileSystem(c.configured);
        rig.engine.dataDrive = {'E', "E:", "FAT32", 0x1000, 512};  // 2 MiB of sectors
        rig.engine.volumes['E'] = Volume(c.total, c.free);
        rig.Search(RkDeviceMode::kModeHostlink);
        rig.display.ShowDataAreaDetails();
        std::vector<std::string> names;
        for (const auto& [text, data] : rig.view.List(RkDlgCtl::kFileSystem)) {
            names.push_back(text);
        }
        EXPECT_EQ(names, c.entries) << c.name;
        EXPECT_EQ(rig.view.GetSelectedData(RkDlgCtl::kFileSystem), c.selected) << c.name;
        EXPECT_EQ(rig.config.GetFileSystem(), c.configuredAfter) << c.name;
    }

    DetailsRig rig(RkDialogLayout::kAdvanced);
    rig.engine.volumes['E'] = Volume(1000ull << 20, 900ull << 20);
    rig.Search(RkDeviceMode::kModeHostlink);
    rig.display.ShowDataAreaDetails();
    EXPECT_EQ(rig.view.Text(1100), "E:");
    EXPECT_EQ(rig.view.Text(1101), "1000(MB)");
    EXPECT_EQ(rig.view.Text(1114), "900(MB)");
    EXPECT_EQ(rig.view.Text(1003), "FAT32");
    EXPECT_EQ(rig.view.Text(1005), "512");
    EXPECT_EQ(rig.view.Text(1006), "0xF0000");
    for (const int caption : {1113, 1093, 1095, 1094}) {
        EXPECT_TRUE(rig.view.Enabled(caption)) << caption;
    }

    // No volume to query: the drive's own figures, no sizes.
    DetailsRig unmounted(RkDialogLayout::kStandard);
    unmounted.Search(RkDeviceMode::kModeHostlink);
    unmounted.display.ShowDataAreaDetails();
    const RkDetailsTexts texts = unmounted.display.Texts();
    EXPECT_EQ(texts[kSlotDataDrive], "E:");
    EXPECT_EQ(texts[kSlotSectorCount], "0xF0000");
    EXPECT_EQ(texts[kSlotDataCapacity], "");
    EXPECT_EQ(unmounted.view.Touched(),
              (std::set<int>{RkDlgCtl::kCurrentVersion, RkDlgCtl::kUpgradeVersion}))
        << "outside the advanced layout only the search's version texts";

    // Players without a data drive to describe, and a failed drive query, change nothing.
    for (const RkDeviceMode mode : {RkDeviceMode::kModeMtp, RkDeviceMode::kModeHid}) {
        DetailsRig other(RkDialogLayout::kAdvanced);
        other.engine.volumes['E'] = Volume(1000ull << 20, 900ull << 20);
        other.engine.idleMode = mode;
        other.engine.InitializeDeviceInterface(false);
        other.display.ShowDataAreaDetails();
        EXPECT_EQ(other.display.Texts()[kSlotDataDrive], "") << static_cast<int>(mode);
    }
    DetailsRig failed(RkDialogLayout::kAdvanced);
    failed.engine.dataDriveResult = RKERR_NOT_SUPPORTED;
    failed.Search(RkDeviceMode::kModeHostlink);
    failed.display.ShowDataAreaDetails();
    EXPECT_EQ(failed.display.Texts()[kSlotDataDrive], "");
}

// After a run the advanced panel shows the volume's new figures, greyed.
TEST(DetailsDisplay, AfterRunRefreshGreysTheAdvancedPanel) {
    DetailsRig rig(RkDialogLayout::kAdvanced);
    rig.Search(RkDeviceMode::kModeHostlink);
    rig.display.ShowDataAreaDetails();
    // Registered only after the first display, so the panel showed the drive's own figures until
    // now. The refresh must replace them with the volume's: "FAT" instead of "FAT32" and 0x20000
    // sectors instead of 0xF0000.
    rig.engine.volumes['E'] = Volume(300ull << 20, 299ull << 20);
    rig.display.RefreshAfterRun('E');
    EXPECT_EQ(rig.view.Text(1101), "300(MB)");
    EXPECT_EQ(rig.view.Text(1114), "299(MB)");
    EXPECT_EQ(rig.view.Text(1003), "FAT");
    EXPECT_EQ(rig.view.Text(1006), "0x20000");
    // The ids are taken from the device details, the data area and the media type, so the greying
    // must reach all three groups and not only the refreshed figures.
    for (const int id : {1085, 1065, 1100, 1101, 1114, 1006, 1082}) {
        EXPECT_FALSE(rig.view.Enabled(id)) << id;
    }
    EXPECT_EQ(rig.view.Text(1100), "E:") << "greyed, not emptied";
}

// The version dialog's round: a fresh search, the volume let go, the lists, the device closed;
// without the player's lists the bound images' versions.
TEST(DetailsDisplay, ShowDetailsRound) {
    struct Case {
        const char* name;
        RkDeviceMode mode;
        RkResult found;
        std::vector<std::string> calls;
        std::vector<std::string> reports;
        const char* current;
        const char* upgrade;
    };
    // A missing media setup still counts as a found player, so its own lists are read and nothing
    // is reported. A limited player is found too but gets the bound lists. When no player is
    // found, the error is reported once and the round still goes on with the bound lists. Each
    // round ends by closing the device.
    for (const Case& c : {
             Case{"hostlink",
                  RkDeviceMode::kModeHostlink,
                  RKERR_SUCCESS,
                  {"find msc", "invalidate", "version lists", "close"},
                  {},
                  "1.00",
                  "2.04"},
             Case{"media not set up",
                  RkDeviceMode::kModeUpdater,
                  RKERR_MEDIA_NOT_INITIALIZED,
                  {"find msc", "invalidate", "version lists", "close"},
                  {},
                  "1.00",
                  "2.04"},
             Case{"limited: no lists",
                  RkDeviceMode::kModeLimited,
                  RKERR_SUCCESS,
                  {"find msc", "invalidate", "bound lists", "close"},
                  {},
                  "0.00",
                  "2.03"},
             Case{"not found",
                  RkDeviceMode::kModeNone,
                  RKERR_DEVICE_NOT_FOUND,
                  {"find msc", "invalidate", "bound lists", "close"},
                  {"report -54"},
                  "0.00",
                  "2.03"},
         }) {
        DetailsRig rig(RkDialogLayout::kStandard);
        struct Rows : IRkVersionDialog {
            void ShowVersionRows(std::span<const RkVersionRow> r) override {
                // The span only refers to the caller's rows, so they are copied to remain readable
                // after the call.
                rows.assign(r.begin(), r.end());
            }
            std::vector<RkVersionRow> rows;
        } dialog;
        RkDetailsDisplayParts parts = rig.Parts();
        parts.versionDialog = &dialog;
        // The rig's own display has no version dialog, so a second one is built on the same view,
        // engine and owner. The rig's display is left alone here, which keeps the recorded engine
        // calls to this round.
        CRkDetailsDisplay display(RkDialogLayout::kStandard, parts);
        rig.engine.idleMode = c.mode;
        rig.engine.findMscResult = c.found;
        display.OnShowDetails();
        // The whole call list is compared, so the order counts: the volume is let go before the
        // lists are read, and the device is closed last.
        EXPECT_EQ(rig.engine.Calls(), c.calls) << c.name;
        EXPECT_EQ(rig.owner.Reports(), c.reports) << c.name;
        // Leaves the test before rows[0] is read if the dialog was given no rows.
        ASSERT_FALSE(dialog.rows.empty()) << c.name;
        EXPECT_EQ(dialog.rows[0].current, c.current) << c.name;
        EXPECT_EQ(dialog.rows[0].upgrade, c.upgrade) << c.name;
        // The button has to be usable again after every round, including the one that found no
        // player.
        EXPECT_TRUE(rig.view.Enabled(RkDlgCtl::kShowDetails)) << c.name;
    }
}

}  // namespace
