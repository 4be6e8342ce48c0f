// A run cut short and finished by the next start of the program, through the dialog: the main
// dialog over the engine port, the real engine (with the real formatter) and a virtual player
// on the simulated host, in virtual time. The dialog composes the next run's options from the
// player as it finds it; the engine's journal makes that run the cut one.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>

#include "config/product_ids.h"
#include "format/data_area_formatter.h"
#include "platform/sim/sim_host.h"
#include "resources/string_tables.h"
#include "sim/player.h"
#include "tests/product_player.h"
#include "tests/support/remove_tree.h"
#include "tests/ui/dialog_doubles.h"
#include "ui/presenter/dialog_assembly.h"
#include "ui/presenter/dialog_ids.h"

namespace {

namespace fs = std::filesystem;

// One start of the program: engine, port and dialog on the shared host, as the application
// wires them.
struct Program {
    Program(rk::CRkSimHost& sim, CRkConfigInfo& config, CRkResource& resource,
            const CRkCmdLineProcessor& cmd, CRkRecordingLogger& logger, bool autoStart)
        : updater(&config, &sim) {
        updater.SetLogger(&logger);
        updater.SetDataAreaFormatter(&formatter);
        RkDialogAssemblyParts parts;
        parts.layout = RkDialogLayout::kStandard;
        parts.modal = !autoStart;
        parts.updater = &updater;
        parts.host = &sim;
        parts.dialog.view = &view;
        parts.dialog.owner = &owner;
        parts.dialog.config = &config;
        parts.dialog.cmdLine = &cmd;
        parts.dialog.resource = &resource;
        parts.dialog.logger = &logger;
        parts.dialog.clock = &sim.Clock();
        dialog = std::make_unique<CRkDialogAssembly>(parts);
        dlg = &dialog->Dlg();
        dlg->OnInitDialog();
        dlg->WaitForSearches();
    }
    ~Program() {
        dialog.reset();
        updater.CloseDevice();
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    CRkDataAreaFormatter formatter;
    CRkUpdater updater;
    CRkRecordingView view;
    CRkRecordingOwner owner;
    std::unique_ptr<CRkDialogAssembly> dialog;
    CRkUpdaterDlg* dlg = nullptr;  // the assembly's
};

struct Case {
    const char* name;
    std::uint8_t major;  // the player's protocol level (normal and updater firmware)
    // A resumed erasing run of a player whose images may rewrite its stores takes the second
    // pass (reset to updater, store initialisations) as the cut run would have.
    bool secondPass;
};

class DialogResume : public ::testing::TestWithParam<Case> {
protected:
    DialogResume() : cmd("", &config), resource(&config, RkBuiltInStringTables(), 0x0409) {
        config.SetResource(&resource);
        sim.SetProgramDataFolder((m_dir / "data").string());
    }

    void Connect() {
        rksim::CreateOptions options = RkProductPlayerOptions();
        options.settings.capacityBytes = 16ULL << 20;
        options.settings.hostlinkProtocol = {GetParam().major, 1};
        options.settings.updaterProtocol = {GetParam().major, 1};
        std::string why;
        auto made = rksim::Player::Create((m_dir / "player").string(), options, why);
        ASSERT_TRUE(made) << why;
        player = std::shared_ptr<rksim::Player>(std::move(made));
        port = sim.Connect(player);
        sim.Refresh();
    }

    std::size_t Count(const std::string& line) const {
        const auto lines = logger.Lines();
        return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
    }
    bool Logged(const std::string& prefix) const {
        const auto lines = logger.Lines();
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    }

    // First, so that it goes last: the host keeps the players' files in it open.
    rktest::ScratchDir scratch{"rk-dlg-resume"};
    rk::CRkSimHost sim;
    CRkConfigInfo config;
    CRkCmdLineProcessor cmd;
    CRkResource resource;
    CRkRecordingLogger logger;
    std::shared_ptr<rksim::Player> player;
    int port = -1;

private:
    const fs::path m_dir = scratch.Path();
};

}  // namespace

TEST_P(DialogResume, ARunCutDuringTheFormatIsFinishedByTheNextStartOfTheProgram) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    std::vector<std::uint8_t> settings;
    ASSERT_TRUE(player->ReadDrive(0x0C, settings));

    // The first start: the user asks for a format; every write to the data volume fails, so
    // the run stops after the player was erased, reallocated and written.
    {
        Program first(sim, config, resource, cmd, logger, false);
        first.view.Click(RkDlgCtl::kFormat, true);
        rksim::Fault refuse;
        refuse.opcode = 0x2A;
        refuse.times = 0;
        ASSERT_TRUE(player->AddFault(refuse));
        first.dlg->OnStart();
        EXPECT_NE(first.owner.ExitCode(), RKERR_SUCCESS);
        EXPECT_TRUE(first.updater.HasUnfinishedRun());
        player->ClearFaults();
        first.dlg->OnClose();
    }
    const std::size_t janusInits = Count("Sending Janus Init command.");
    // The dialog's chip reset sent the player off the bus; it is back before the next start.
    sim.Clock().SleepMs(30000);
    sim.Refresh();

    // The next start finds the unfinished run and starts by itself, as the program does; its
    // options come from the player as it is now (allocated, no format asked for).
    Program next(sim, config, resource, cmd, logger, true);
    ASSERT_TRUE(next.updater.HasUnfinishedRun());
    ASSERT_TRUE(next.dlg->AutoStart());
    EXPECT_EQ(next.owner.Reports(), std::vector<std::string>{});
    EXPECT_EQ(next.owner.ExitCode(), RKERR_SUCCESS);
    EXPECT_TRUE(Logged("Resuming the unfinished update of this player"));
    EXPECT_FALSE(next.updater.HasUnfinishedRun());
    // The cut run's format and its settings restore were done over, from the saves.
    std::vector<std::uint8_t> now;
    ASSERT_TRUE(player->ReadDrive(0x0C, now));
    ASSERT_GE(now.size(), settings.size());
    EXPECT_TRUE(std::equal(settings.begin(), settings.end(), now.begin()));
    if (GetParam().secondPass) {
        EXPECT_GT(Count("Sending Janus Init command."), janusInits);
    }
    // The player boots its new firmware.
    next.dlg->OnClose();
    sim.Replug(port);
    EXPECT_EQ(player->GetForm(), rksim::Form::kHostlink);
}

INSTANTIATE_TEST_SUITE_P(Levels, DialogResume,
                         ::testing::Values(Case{"protocol5", 5, false}, Case{"protocol6", 6, true}),
                         [](const ::testing::TestParamInfo<Case>& p) { return p.param.name; });
