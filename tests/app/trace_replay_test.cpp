// Whole updates of the virtual player recorded at the host seam (as `--trace` does) and played
// back through the replay host: the engine, the formatter and the device layer then see the same
// answers and end the same way, line for line. Two recorded runs are kept in traces/ as
// regression tests; they must still play back to what a live run gives today.
//
// When the program's exchanges change on purpose (a new command, another order), the kept traces
// no longer match and the replay names the first record that differs. Record them again with
//   RK_RECORD_TRACES=tests/app/traces build/tests/app/trace_replay_tests
//       --gtest_filter='*RecordedRun*'   (one line)
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "config/config_info.h"
#include "config/product_ids.h"
#include "engine/updater.h"
#include "format/data_area_formatter.h"
#include "platform/sim/sim_clock.h"
#include "platform/sim/sim_host.h"
#include "platform/trace/recording_host.h"
#include "platform/trace/replay_host.h"
#include "sim/player.h"
#include "tests/product_player.h"
#include "tests/support/fakes.h"

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using Bytes = std::vector<std::uint8_t>;

// The runs: a factory player updated with its licence files kept and its data area formatted;
// a player that refuses the reset to its updater form, taken through the boot ROM's recovery
// form (or its HID form), downloaded and updated. The first two are kept as traces; the HID
// download (thousands of small reports) is recorded and played back only.
enum class Scenario { kUpdate, kRecovery, kHidRecovery };

struct ScenarioInfo {
    Scenario scenario;
    const char* name;
    RkUpdateOptions options;
    bool mtpSearch;
    bool kept;
};

const ScenarioInfo kScenarios[] = {
    {Scenario::kUpdate, "update", UPD_PRESERVE_HDS | UPD_FORMAT_DATA | UPD_DOWNLOAD, false, true},
    {Scenario::kRecovery, "recovery", UPD_DOWNLOAD | UPD_FORMAT_DATA, true, true},
    {Scenario::kHidRecovery, "hid-recovery", UPD_DOWNLOAD | UPD_FORMAT_DATA, true, false},
};

struct Outcome {
    RkResult search = RKERR_SUCCESS;
    RkResult run = RKERR_SUCCESS;
    Lines log;
    Lines progress;
    std::uint64_t hostMs = 0;  // the host clock's time the run took
    std::string dataFolder;
};

// One run as the program makes it: search, then the update with the dialog's calls around it.
// A subscriber to device changes stands in for the front end, so arrivals and removals pass
// through the host as they do in the program.
Outcome RunUpdate(rk::IRkHost& host, const ScenarioInfo& info) {
    CRkConfigInfo config;
    CRkRecordingLogger logger;
    CRkRecordingProgress progress;
    CRkDataAreaFormatter formatter;
    auto quit = host.Clock().CreateSignal(true);
    std::atomic<int> changes{0};
    auto subscription =
        host.Session().SubscribeDeviceChanges([&changes](const rk::RkDeviceChange&) { ++changes; });
    Outcome o;
    const std::uint64_t start = host.Clock().NowMs();
    {
        CRkUpdater updater(&config, &host);
        updater.SetLogger(&logger);
        updater.SetProgress(&progress);
        updater.SetQuitSignal(quit.get());
        updater.SetDataAreaFormatter(&formatter);
        updater.SetMtpSearchEnabled(info.mtpSearch);
        o.search = updater.InitializeDeviceInterface(false);
        if (o.search == RKERR_SUCCESS) {
            updater.PrepareProgress(info.options);
            o.run = updater.BeforeUpdate();
            if (o.run == RKERR_SUCCESS) {
                o.run = updater.Update(info.options);
            }
            const RkResult after = updater.AfterUpdate();
            if (o.run == RKERR_SUCCESS) {
                o.run = after;
            }
        }
        updater.CloseDevice();
    }
    o.hostMs = host.Clock().NowMs() - start;
    o.progress = progress.Calls();
    subscription.reset();
    host.Files().GetProgramDataFolder(o.dataFolder);
    // Lines that name the data folder name it as "<data>", so runs in two folders compare.
    for (const std::string& line : logger.Lines()) {
        std::string l = line;
        for (std::size_t at = l.find(o.dataFolder);
             !o.dataFolder.empty() && at != std::string::npos; at = l.find(o.dataFolder)) {
            l.replace(at, o.dataFolder.size(), "<data>");
        }
        o.log.push_back(l);
    }
    return o;
}

// The settings the players of these traces keep: a text and erased flash.
Bytes SettingsBytes(std::uint64_t size) {
    Bytes bytes(static_cast<std::size_t>(size), 0xFF);
    const std::string text = "TRACE PLAYER SETTINGS: volume 12, shuffle off, language 9";
    std::copy(text.begin(), text.end(), bytes.begin());
    return bytes;
}

std::string Joined(const Lines& lines) {
    std::string text;
    for (const std::string& l : lines) {
        text += l + '\n';
    }
    return text;
}

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class TraceReplayTest : public ::testing::Test {
protected:
    TraceReplayTest() {
        static std::atomic<int> counter{0};
        m_dir = fs::temp_directory_path() /
                ("rk-trace-replay-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        fs::create_directories(m_dir);
    }
    ~TraceReplayTest() override {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }

    // The scenario's player on a fresh simulated host; the run live, recorded to `trace` when
    // one is named.
    Outcome Live(const ScenarioInfo& info, const fs::path& trace = {}) {
        rk::CRkSimHost sim;
        sim.SetProgramDataFolder((m_dir / "data").string());
        sim.SetMtpAvailable(true);
        rksim::CreateOptions options = RkProductPlayerOptions();
        if (info.scenario == Scenario::kUpdate) {
            options.settings.hostlinkProtocol = {4, 2};
        } else {
            options.form = rksim::Form::kMtp;
            options.settings.normalForm = rksim::Form::kMtp;
            options.settings.recoveryForm = info.scenario == Scenario::kHidRecovery
                                                ? rksim::Form::kHid
                                                : rksim::Form::kRecovery;
        }
        std::string why;
        fs::remove_all(m_dir / "player");
        auto made = rksim::Player::Create((m_dir / "player").string(), options, why);
        EXPECT_TRUE(made) << why;
        if (!made) {
            return {};
        }
        std::shared_ptr<rksim::Player> player(std::move(made));
        // A settings drive of a few bytes of its own and erased flash: the factory pattern
        // fills 64 KiB that would be the greater part of a kept trace.
        for (const rksim::Drive& drive : player->Drives()) {
            if (drive.tag == rksim::kTagSettings) {
                const Bytes settings = SettingsBytes(drive.sizeBytes);
                std::ofstream((m_dir / "player" / drive.file).string(),
                              std::ios::binary | std::ios::in | std::ios::out)
                    .write(reinterpret_cast<const char*>(settings.data()),
                           static_cast<std::streamsize>(settings.size()));
            }
        }
        if (info.scenario != Scenario::kUpdate) {
            rksim::Fault refuse;
            refuse.kind = rksim::FaultKind::kRefuseReset;
            refuse.target = rksim::FaultTarget::kMtp;
            refuse.opcode = 0x97F4;
            EXPECT_TRUE(player->AddFault(refuse));
        }
        sim.Connect(player);
        player->SetForm(options.form);
        sim.Refresh();
        if (trace.empty()) {
            return RunUpdate(sim, info);
        }
        rk::RkSysError error = rk::kSysErrIo;
        rk::trace::RkTraceOptions traceOptions;
        traceOptions.note = std::string("virtual player, ") + info.name;
        rk::trace::CRkRecordingHost recorder(sim, trace.string(), traceOptions, error);
        EXPECT_EQ(error, rk::kSysOk);
        return RunUpdate(recorder, info);
    }

    // The run against the trace's text, with what the replay host says at its end.
    Outcome Replay(const ScenarioInfo& info, const std::string& text, std::string& divergence,
                   std::size_t& remaining) {
        rk::CRkSimClock clock;
        std::string error;
        auto replay = rk::trace::CRkReplayHost::Load(text, clock, error);
        EXPECT_TRUE(replay) << error;
        if (!replay) {
            return {};
        }
        Outcome o = RunUpdate(*replay, info);
        divergence = replay->Divergence();
        remaining = replay->Remaining();
        return o;
    }

    fs::path Dir() const { return m_dir; }

private:
    fs::path m_dir;
};

TEST_F(TraceReplayTest, ARecordedRunPlaysBackToTheSameOutcome) {
    for (const ScenarioInfo& info : kScenarios) {
        SCOPED_TRACE(info.name);
        const fs::path trace = Dir() / (std::string(info.name) + ".rktrace");
        const Outcome live = Live(info, trace);
        ASSERT_EQ(live.search, RKERR_SUCCESS) << Joined(live.log);
        ASSERT_EQ(live.run, RKERR_SUCCESS) << Joined(live.log);
        const std::string text = ReadText(trace);
        // Every kind of exchange the scenario is about reached the file.
        const std::vector<const char*> ops =
            info.scenario == Scenario::kUpdate
                ? std::vector<const char*>{" scsi ", " write-host ", " copy-to ", " lock "}
            : info.scenario == Scenario::kRecovery
                ? std::vector<const char*>{" mtp-op ", " open-bulk ", " bulk-write ", " event "}
                : std::vector<const char*>{" mtp-op ", " open-hid ", " hid-write ", " event "};
        for (const char* op : ops) {
            EXPECT_NE(text.find(op), std::string::npos) << op;
        }

        std::string divergence;
        std::size_t remaining = 1;
        const Outcome played = Replay(info, text, divergence, remaining);
        EXPECT_EQ(divergence, "");
        EXPECT_EQ(remaining, 0U);
        EXPECT_EQ(played.search, live.search);
        EXPECT_EQ(played.run, live.run);
        EXPECT_EQ(played.log, live.log);

        if (const char* keep = std::getenv("RK_RECORD_TRACES"); keep != nullptr && info.kept) {
            fs::copy_file(trace, fs::path(keep) / trace.filename(),
                          fs::copy_options::overwrite_existing);
        }
    }
}

TEST_F(TraceReplayTest, TheKeptTracesPlayBackToWhatALiveRunGivesToday) {
    for (const ScenarioInfo& info : kScenarios) {
        if (!info.kept) {
            continue;
        }
        SCOPED_TRACE(info.name);
        const fs::path kept = fs::path(RK_TRACE_DIR) / (std::string(info.name) + ".rktrace");
        const std::string text = ReadText(kept);
        ASSERT_FALSE(text.empty()) << kept;
        EXPECT_LT(text.size(), 200U * 1024U);
        std::string divergence;
        std::size_t remaining = 1;
        const Outcome played = Replay(info, text, divergence, remaining);
        EXPECT_EQ(divergence, "");
        EXPECT_EQ(remaining, 0U);
        EXPECT_EQ(played.search, RKERR_SUCCESS);
        EXPECT_EQ(played.run, RKERR_SUCCESS);
        EXPECT_EQ(played.log, Live(info).log);
    }
}

// Recording changes nothing of the run: a command to the virtual player runs on the caller's
// thread, its time passing in the caller's own waits, whether or not the host is recorded; the
// log, every progress call and the run's time on the host clock are the same.
TEST_F(TraceReplayTest, ARecordedRunGoesAsTheSameRunUnrecorded) {
    for (const ScenarioInfo& info : kScenarios) {
        SCOPED_TRACE(info.name);
        const Outcome plain = Live(info);
        const Outcome recorded = Live(info, Dir() / (std::string(info.name) + ".rktrace"));
        ASSERT_EQ(recorded.run, RKERR_SUCCESS) << Joined(recorded.log);
        EXPECT_EQ(recorded.log, plain.log);
        EXPECT_EQ(recorded.progress, plain.progress);
        EXPECT_EQ(recorded.hostMs, plain.hostMs);
    }
}

// Another options word than the one recorded: the first exchange it changes is reported, and
// the run fails there instead of going on against answers meant for other commands.
TEST_F(TraceReplayTest, ARunThatLeavesTheTraceIsStoppedAndToldWhere) {
    const ScenarioInfo& update = kScenarios[0];
    const std::string text = ReadText(fs::path(RK_TRACE_DIR) / "update.rktrace");
    ASSERT_FALSE(text.empty());
    ScenarioInfo other = update;
    other.options = UPD_DOWNLOAD | UPD_ERASE_MEDIA;
    std::string divergence;
    std::size_t remaining = 0;
    const Outcome played = Replay(other, text, divergence, remaining);
    EXPECT_EQ(played.search, RKERR_SUCCESS);
    EXPECT_NE(played.run, RKERR_SUCCESS);
    EXPECT_NE(divergence.find(" was due: \""), std::string::npos) << divergence;
    EXPECT_NE(divergence.find("the program asked \""), std::string::npos) << divergence;
    EXPECT_GT(remaining, 0U);
}

}  // namespace
