// The dialog's engine ports over the real engine: the parts the run port adds of its own, and
// the engine's own answers reaching the dialog.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "config/product_ids.h"
#include "platform/sim/sim_host.h"
#include "resources/string_tables.h"
#include "sim/player.h"
#include "tests/product_player.h"
#include "tests/support/host_doubles.h"
#include "tests/support/remove_tree.h"
#include "tests/ui/dialog_doubles.h"
#include "ui/presenter/details_display.h"
#include "ui/presenter/updater_engine.h"

namespace {

// A volume root with a few files; deletions are recorded and may be refused.
class CRkFilesHost : public CRkForwardingHost {
public:
    explicit CRkFilesHost(rk::IRkHost& inner) : CRkForwardingHost(inner) {}
    std::vector<rk::RkFileEntry> root;
    rk::RkSysError listError = 0;
    rk::RkSysError deleteError = 0;
    std::vector<std::string> deleted;

    rk::RkSysError ListFiles(char /*letter*/, std::string_view /*folder*/,
                             std::vector<rk::RkFileEntry>& entries) override {
        entries = root;
        return listError;
    }
    rk::RkSysError DeleteFile(char letter, std::string_view path) override {
        deleted.push_back(std::string(1, letter) + ":" + std::string(path));
        return deleteError;
    }
};

// Declaration order matters: host refers to sim, updater takes pointers to config and host, and
// port is built from all three. Members are constructed top down and destroyed in reverse.
struct Port {
    rk::CRkSimHost sim;
    CRkFilesHost host{sim};
    CRkConfigInfo config;
    CRkUpdater updater{&config, &host};
    CRkUpdaterEngine port{updater, config, host};
};

TEST(UpdaterEngine, DeletesTheRootFileWhateverItsLetterCase) {
    struct Case {
        std::vector<rk::RkFileEntry> root;
        rk::RkSysError listError;
        rk::RkSysError deleteError;
        bool existed;
        std::vector<std::string> deleted;
        rk::RkSysError result;
    };
    const Case cases[] = {
        {{{"Settings.Dat", false, 10}}, 0, 0, true, {"E:Settings.Dat"}, 0},
        {{{"SETTINGS.DAT", false, 10}},
         0,
         rk::kSysErrAccess,
         true,
         {"E:SETTINGS.DAT"},
         rk::kSysErrAccess},
        {{{"SETTINGS.DAT", true, 0}, {"MUSIC", true, 0}}, 0, 0, false, {}, 0},
        {{}, 0, 0, false, {}, 0},
        // A root that cannot be listed (a volume still locked) may hold the file: a failure.
        {{{"SETTINGS.DAT", false, 10}}, rk::kSysErrAccess, 0, false, {}, rk::kSysErrAccess},
    };
    for (const Case& c : cases) {
        Port p;
        p.host.root = c.root;
        p.host.listError = c.listError;
        p.host.deleteError = c.deleteError;
        bool existed = !c.existed;
        EXPECT_EQ(p.port.Run().DeleteRootFile('E', "SETTINGS.DAT", &existed), c.result);
        EXPECT_EQ(existed, c.existed);
        EXPECT_EQ(p.host.deleted, c.deleted);
    }
}

TEST(UpdaterEngine, RecordsTheDialogsFailureInTheEnginesRecord) {
    Port p;
    p.port.Run().RecordError(RKERR_DELETE_SETTINGS, rk::kSysErrAccess);
    const CRkError& record = p.updater.GetErrorRecord();
    EXPECT_EQ(record.GetCode(), RKERR_DELETE_SETTINGS);
    EXPECT_EQ(record.GetSysCode(), rk::kSysErrAccess);
    EXPECT_EQ(record.GetSourceName(), "CRkUpdaterDlg");
}

// The run port answers as the engine does: without a player neither the images nor the
// allocation can be judged.
TEST(UpdaterEngine, WithoutAPlayerTheImagesAndTheAllocationCannotBeJudged) {
    Port p;
    EXPECT_EQ(p.port.Run().CheckFirmwareComponents(), RKERR_DEVICE_NOT_INITIALIZED);
    bool needed = false;
    EXPECT_EQ(p.port.Run().QueryReallocationNeeded(&needed), RKERR_DEVICE_NOT_INITIALIZED);
    EXPECT_FALSE(needed);
}

// The details display over the port and a virtual player in hostlink form: the media, NAND and
// data-area values the player was made with reach the panel, and the version dialog's round
// leaves the player closed.
TEST(UpdaterEngine, DetailsOfAVirtualPlayerReachThePanel) {
    namespace fs = std::filesystem;
    // First, so that it goes last: the player keeps its files in it open.
    const rktest::ScratchDir scratch{"rk-details"};
    const fs::path& dir = scratch.Path();
    rksim::CreateOptions options = RkProductPlayerOptions();
    options.form = rksim::Form::kHostlink;
    std::string why;
    auto made = rksim::Player::Create((dir / "player").string(), options, why);
    ASSERT_TRUE(made) << why;
    auto player = std::shared_ptr<rksim::Player>(std::move(made));
    {
        rk::CRkSimHost sim;
        sim.Connect(player);
        player->SetForm(rksim::Form::kHostlink);
        sim.Refresh();
        CRkConfigInfo config;
        CRkResource resource(&config, RkBuiltInStringTables(), 0x0409);
        config.SetResource(&resource);
        CRkUpdater updater(&config, &sim);
        CRkUpdaterEngine port(updater, config, sim);
        CRkRecordingView view;
        CRkRecordingOwner owner;
        struct Rows : IRkVersionDialog {
            void ShowVersionRows(std::span<const RkVersionRow> r) override {
                rows.assign(r.begin(), r.end());
            }
            std::vector<RkVersionRow> rows;
        } dialog;
        RkDetailsDisplayParts parts;
        parts.view = &view;
        parts.engine = port.Ports();
        parts.owner = &owner;
        parts.config = &config;
        parts.resource = &resource;
        parts.versionDialog = &dialog;
        CRkDetailsDisplay display(RkDialogLayout::kAdvanced, parts);

        ASSERT_EQ(port.Run().InitializeDeviceInterface(false), RKERR_SUCCESS);
        display.ShowMediaType();
        display.ShowDataAreaDetails();
        const rksim::Settings settings = player->GetSettings();
        EXPECT_EQ(view.Text(1073), RkMediaTypeName(settings.mediaType));
        if (settings.mediaType == kMediaTypeNand) {
            EXPECT_EQ(view.Text(1120),
                      RkFlashMakerName(static_cast<std::uint8_t>(settings.nandManufacturerId)));
            EXPECT_EQ(view.Text(1097), std::to_string(settings.capacityBytes >> 20) + "(MB)");
            EXPECT_TRUE(view.Shown(1117));
        }
        const auto letter = static_cast<char>(port.Run().GetDriveLetter());
        EXPECT_EQ(view.Text(1100), std::string(1, letter) + ":");
        EXPECT_EQ(view.Text(1005), std::to_string(settings.dataSectorSize));
        rk::RkVolumeInfo volume;
        ASSERT_EQ(sim.VolumeFiles().QueryVolume(letter, volume), rk::kSysOk);
        EXPECT_EQ(view.Text(1003), volume.fileSystem);
        char free[32];
        std::snprintf(free, sizeof free, "%g(MB)", static_cast<double>(volume.freeBytes >> 20));
        EXPECT_EQ(view.Text(1114), free);
        port.CloseDevice();

        display.OnShowDetails();
        EXPECT_TRUE(owner.Reports().empty());
        ASSERT_FALSE(dialog.rows.empty());
        EXPECT_NE(dialog.rows[0].current, "0.00") << "the player's own versions";
        EXPECT_EQ(port.Run().GetMode(), RkDeviceMode::kModeNone) << "the round closes the player";
    }
}

}  // namespace
