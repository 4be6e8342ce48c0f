// The trace file's records and data pieces, and the recording and replay hosts over the
// simulated host: what is written is what plays back, a damaged or foreign file is refused with
// its line, and a run that leaves the trace is stopped at the first call that does.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/sim/sim_clock.h"
#include "platform/sim/sim_host.h"
#include "platform/trace/recording_host.h"
#include "platform/trace/replay_host.h"
#include "platform/trace/trace_file.h"
#include "sim/player.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using rk::trace::RkTraceRecord;

fs::path TempDir() {
    static std::atomic<int> counter{0};
    const fs::path dir = fs::temp_directory_path() / ("rk-trace-" + std::to_string(::getpid()) +
                                                      "-" + std::to_string(counter++));
    fs::create_directories(dir);
    return dir;
}

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(TraceFileTest, ARecordComesBackAsItWasWrittenWhateverItsTextsHold) {
    RkTraceRecord record;
    record.seq = 7;
    record.timeMs = 123456;
    record.durationMs = 30000;
    record.op = "copy-to";
    const std::string awkward = "a b|c=d%e\xC3\xA9:f,g\n";
    record.args = {{"l", rk::trace::EscapeValue("D")}, {"to", rk::trace::EscapeValue(awkward)}};
    record.results = {{"err", "0"}, {"e", "x:d:1"}, {"e", "y:-:2"}};
    const std::string line = rk::trace::FormatRecord(record);
    EXPECT_EQ(line.find('\n'), std::string::npos);

    RkTraceRecord back;
    std::string error;
    ASSERT_TRUE(rk::trace::ParseRecord(line, back, error)) << error;
    EXPECT_EQ(back.seq, 7U);
    EXPECT_EQ(back.timeMs, 123456U);
    EXPECT_EQ(back.durationMs, 30000U);
    EXPECT_EQ(back.op, "copy-to");
    EXPECT_EQ(back.args, record.args);
    EXPECT_EQ(back.results, record.results);
    std::string text;
    ASSERT_TRUE(rk::trace::UnescapeValue(*back.Arg("to"), text));
    EXPECT_EQ(text, awkward);
}

TEST(TraceFileTest, MalformedLinesAndFilesAreRefusedWithTheirLine) {
    const char* const badLines[] = {
        "1 0 0 os r=10",         // no "|"
        "1 0 0 os | r=1 | r=2",  // two
        "x 0 0 os |",            // not a number
        "1 0 0 os  |",           // two spaces
        "1 0 0 os | r",          // no KEY=VALUE
        "1 0 0 os | r=a b",      // (a word without "=")
        "1 0 0 os | =1",         // no key
        "1 0 0 os | r=\x01",     // a byte the format escapes
        "1 0 0 | |",             // no operation
        "1 0 0 os |%",           // not a field
        "99999999999999999999999 0 0 os |",
    };
    for (const char* line : badLines) {
        RkTraceRecord record;
        std::string error;
        EXPECT_FALSE(rk::trace::ParseRecord(line, record, error)) << line;
        EXPECT_FALSE(error.empty()) << line;
    }
    std::string text;
    EXPECT_FALSE(rk::trace::UnescapeValue("%4", text));
    EXPECT_FALSE(rk::trace::UnescapeValue("%zz", text));

    const struct {
        std::string text;
        std::string where;
    } files[] = {
        {"", "empty"},
        {"rktrace 2\n", "line 1"},
        {"rktrace 1\n1 0 0 os | r=10\n3 0 0 os | r=10\n", "line 3"},
        {"rktrace 1\n# note\n1 0 0 os r=10\n", "line 3"},
    };
    for (const auto& f : files) {
        std::vector<RkTraceRecord> records;
        std::string error;
        EXPECT_FALSE(rk::trace::ParseTrace(f.text, records, error)) << f.text;
        EXPECT_NE(error.find(f.where), std::string::npos) << error;
    }
}

TEST(TraceFileTest, ReturnedDataIsKeptAsFillsReferencesAndBytes) {
    Bytes sent(1536);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        sent[i] = static_cast<std::uint8_t>(i % 251);
    }
    // Read back: what was sent, then erased flash, then bytes never seen.
    Bytes back(sent.begin(), sent.end());
    back.insert(back.end(), 4096, 0xFF);
    for (int i = 0; i < 100; ++i) {
        back.push_back(static_cast<std::uint8_t>(i));
    }

    rk::trace::CRkPieceCache recorder;
    recorder.Add(sent);
    const std::string text = rk::trace::EncodeReturnedData(back, recorder);
    // One reference for the three pieces read back in order, one fill, one literal piece.
    EXPECT_EQ(std::count(text.begin(), text.end(), ','), 2) << text;
    EXPECT_EQ(text.substr(text.find(".3,") + 3, 9), "fff.4096,") << text;

    rk::trace::CRkPieceCache player(true);
    Bytes decoded;
    std::string error;
    // Nothing sent yet: the reference cannot be resolved.
    EXPECT_FALSE(rk::trace::DecodeReturnedData(text, player, back.size(), decoded, error));
    player.Add(sent);
    ASSERT_TRUE(rk::trace::DecodeReturnedData(text, player, back.size(), decoded, error)) << error;
    EXPECT_EQ(decoded, back);
    // Read again, the piece that was new is a reference too; on both sides alike.
    const std::string again = rk::trace::EncodeReturnedData(back, recorder);
    EXPECT_EQ(again.find('x'), std::string::npos) << again;
    ASSERT_TRUE(rk::trace::DecodeReturnedData(again, player, back.size(), decoded, error)) << error;
    EXPECT_EQ(decoded, back);
    // More than the caller has room for is refused, a huge fill before anything is allocated;
    // a reference may not run past the pieces that followed each other.
    EXPECT_FALSE(rk::trace::DecodeReturnedData(text, player, back.size() - 1, decoded, error));
    EXPECT_FALSE(
        rk::trace::DecodeReturnedData("fff.99999999999999999", player, 1 << 20, decoded, error));
    const std::string tooLong = text.substr(0, text.find(".3,")) + ".99";
    EXPECT_FALSE(rk::trace::DecodeReturnedData(tooLong, player, 1 << 20, decoded, error));
    for (const char* bad : {"", "x0", "q12", "r12.5", "fff", ",x00", "x00,"}) {
        EXPECT_FALSE(rk::trace::DecodeReturnedData(bad, player, 1 << 20, decoded, error)) << bad;
    }
}

// The simulated host with its data folder in a temporary directory; the same calls through the
// recorder, then through the replay of what it wrote.
class TraceHostTest : public ::testing::Test {
protected:
    TraceHostTest() : m_dir(TempDir()) { sim.SetProgramDataFolder((m_dir / "data").string()); }
    ~TraceHostTest() override {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }

    struct Answers {
        std::uint32_t mask = 0;
        bool removable = true;
        std::string folder;
        rk::RkSysError written = 1;
        rk::RkSysError read = 1;
        Bytes data;
        std::uint64_t size = 0;
        rk::RkSysError missing = 0;
        rk::RkSysError listed = 1;
        std::size_t entries = 0;
    };
    static Answers Calls(rk::IRkHost& host, const Bytes& content) {
        Answers a;
        a.mask = host.Volumes().GetLogicalDriveMask();
        a.removable = host.Volumes().IsRemovable('C');
        EXPECT_EQ(host.Files().GetProgramDataFolder(a.folder), rk::kSysOk);
        EXPECT_EQ(host.Files().MakeHostFolder(a.folder), rk::kSysOk);  // before any divergence
        a.written = host.Files().WriteHostFile(a.folder + "/saved.bin", content);
        a.read = host.Files().ReadHostFile(a.folder + "/saved.bin", 1 << 20, a.data, a.size);
        Bytes none;
        std::uint64_t noSize = 0;
        a.missing = host.Files().ReadHostFile(a.folder + "/none", 16, none, noSize);
        std::vector<rk::RkFileEntry> list;
        a.listed = host.Files().ListHostFolder(a.folder, list);
        a.entries = list.size();
        return a;
    }
    fs::path Trace() const { return m_dir / "run.trace"; }

    rk::CRkSimHost sim;

private:
    fs::path m_dir;
};

TEST_F(TraceHostTest, AReplayAnswersAsTheRecordedHostDidAndEndsWithTheTrace) {
    Bytes content(3000, 0xFF);
    for (std::size_t i = 0; i < 1000; ++i) {
        content[i] = static_cast<std::uint8_t>(i % 251);
    }
    Answers live;
    {
        rk::RkSysError error = rk::kSysErrIo;
        rk::trace::RkTraceOptions options;
        options.note = "host test";
        rk::trace::CRkRecordingHost recorder(sim, Trace().string(), options, error);
        ASSERT_EQ(error, rk::kSysOk);
        live = Calls(recorder, content);
    }
    ASSERT_EQ(live.read, rk::kSysOk);
    ASSERT_EQ(live.data, content);
    ASSERT_NE(live.missing, rk::kSysOk);
    const std::string text = ReadText(Trace());
    // The file's data came back as references to what was written: no byte of it twice.
    EXPECT_LT(text.size(), 4000U);

    rk::CRkSimClock clock;
    std::string error;
    auto replay = rk::trace::CRkReplayHost::Load(text, clock, error);
    ASSERT_TRUE(replay) << error;
    const Answers played = Calls(*replay, content);
    EXPECT_EQ(replay->Divergence(), "");
    EXPECT_EQ(replay->Remaining(), 0U);
    EXPECT_EQ(played.mask, live.mask);
    EXPECT_EQ(played.removable, live.removable);
    EXPECT_EQ(played.folder, live.folder);
    EXPECT_EQ(played.written, live.written);
    EXPECT_EQ(played.read, live.read);
    EXPECT_EQ(played.data, live.data);
    EXPECT_EQ(played.size, live.size);
    EXPECT_EQ(played.missing, live.missing);
    EXPECT_EQ(played.listed, rk::kSysOk);
    EXPECT_EQ(played.entries, live.entries);
    // Past the end of the trace every call is a divergence.
    EXPECT_EQ(replay->Volumes().GetLogicalDriveMask(), 0U);
    EXPECT_NE(replay->Divergence().find("after the trace's last exchange"), std::string::npos);
}

TEST_F(TraceHostTest, OtherDataOrAnotherCallIsCaughtAtItsRecord) {
    const Bytes content(700, 0x5A);
    Bytes other = content;
    other[699] = 0;
    {
        rk::RkSysError error = rk::kSysErrIo;
        rk::trace::CRkRecordingHost recorder(sim, Trace().string(), {}, error);
        ASSERT_EQ(error, rk::kSysOk);
        Calls(recorder, content);
    }
    const std::string text = ReadText(Trace());
    rk::CRkSimClock clock;
    std::string error;
    {
        auto replay = rk::trace::CRkReplayHost::Load(text, clock, error);
        ASSERT_TRUE(replay) << error;
        const Answers played = Calls(*replay, other);
        // Record 5 (the file write) was due, with the digest of other data.
        EXPECT_NE(replay->Divergence().find("record 5 was due: \"write-host"), std::string::npos)
            << replay->Divergence();
        // From there on nothing succeeds.
        EXPECT_NE(played.written, rk::kSysOk);
        EXPECT_NE(played.read, rk::kSysOk);
        EXPECT_TRUE(played.data.empty());
    }
    {
        auto replay = rk::trace::CRkReplayHost::Load(text, clock, error);
        ASSERT_TRUE(replay) << error;
        EXPECT_FALSE(replay->Session().IsUserAdmin());  // never recorded
        EXPECT_NE(replay->Divergence().find("record 1 was due: \"drive-mask\"; the program "
                                            "asked \"admin\""),
                  std::string::npos)
            << replay->Divergence();
        EXPECT_EQ(replay->Volumes().GetLogicalDriveMask(), 0U);
    }
}

TEST_F(TraceHostTest, ATraceThatCannotBeMadeIsReportedAndTheHostStillAnswers) {
    rk::RkSysError error = rk::kSysOk;
    rk::trace::CRkRecordingHost recorder(sim, (Trace() / "no" / "such").string(), {}, error);
    EXPECT_EQ(error, rk::kSysErrNotFound);
    EXPECT_EQ(recorder.Volumes().GetLogicalDriveMask(), sim.Volumes().GetLogicalDriveMask());
}

TEST_F(TraceHostTest, ATraceStopsGrowingAtItsLimitAndSaysSo) {
    rk::RkSysError error = rk::kSysErrIo;
    rk::trace::RkTraceOptions options;
    options.maxBytes = 200;
    {
        rk::trace::CRkRecordingHost recorder(sim, Trace().string(), options, error);
        ASSERT_EQ(error, rk::kSysOk);
        for (int i = 0; i < 50; ++i) {
            recorder.Volumes().GetLogicalDriveMask();
        }
    }
    const std::string text = ReadText(Trace());
    EXPECT_LE(text.size(), 200U + 64U);
    EXPECT_NE(text.find("# trace cut: size limit reached\n"), std::string::npos);
    // What was written before the cut still plays.
    rk::CRkSimClock clock;
    std::string why;
    auto replay = rk::trace::CRkReplayHost::Load(text, clock, why);
    ASSERT_TRUE(replay) << why;
    EXPECT_GT(replay->Remaining(), 0U);
}

// The caller's time of a command run on its thread: it passes on `clock` and is given up once
// `limitMs` have passed; `asked` keeps what the device asked of it.
class CRkCallerTime final : public rk::IRkCommandTime {
public:
    CRkCallerTime(rk::IRkClock& clock, std::uint64_t limitMs) : m_clock(clock), m_limit(limitMs) {}
    bool Spend(std::uint64_t ms) override {
        asked += ms;
        const std::uint64_t step = std::min(ms, m_limit - m_spent);
        m_clock.SleepMs(static_cast<std::uint32_t>(step));
        m_spent += step;
        gaveUp = step < ms;
        return !gaveUp;
    }
    std::uint64_t asked = 0;
    bool gaveUp = false;

private:
    rk::IRkClock& m_clock;
    const std::uint64_t m_limit;
    std::uint64_t m_spent = 0;
};

// A command the virtual player answers on the caller's thread is answered there through the
// recorder too (a recorded run takes the path an unrecorded one does), recorded as any command,
// and played back there: the same answer, the same time asked of the caller, given up where the
// live caller gave it up.
TEST_F(TraceHostTest, ACommandOnTheCallersThreadIsRecordedAndPlayedBackThere) {
    rksim::CreateOptions options;
    options.settings.latencyMs = 250;
    std::string why;
    auto made = rksim::Player::Create((Trace().parent_path() / "player").string(), options, why);
    ASSERT_TRUE(made) << why;
    // A host of the test's own: it lets go of the player's files before the folder goes.
    rk::CRkSimHost host;
    host.Connect(std::shared_ptr<rksim::Player>(std::move(made)));
    const Bytes inquiry = {0x12, 0, 0, 0, 36, 0};

    struct Answer {
        bool here = false;
        rk::RkSysError error = rk::kSysErrIo;
        Bytes data;
        std::uint64_t asked = 0;
        bool gaveUp = false;
        std::uint64_t elapsedMs = 0;
    };
    const auto run = [&](rk::IRkHost& seam, std::uint64_t limitMs) {
        Answer a;
        std::unique_ptr<rk::IRkDiskHandle> disk;
        EXPECT_EQ(seam.Volumes().OpenVolume('D', disk), rk::kSysOk);
        if (!disk) {
            return a;
        }
        Bytes in(36);
        rk::RkScsiRequest request{inquiry, rk::RkScsiDirection::kIn, {}, in, 5};
        rk::RkScsiResult result;
        CRkCallerTime time(seam.Clock(), limitMs);
        const std::uint64_t start = seam.Clock().NowMs();
        a.here = disk->ExecuteScsiHere(request, time, result);
        a.elapsedMs = seam.Clock().NowMs() - start;
        a.error = result.systemError;
        a.data.assign(in.begin(), in.begin() + result.bytesTransferred);
        a.asked = time.asked;
        a.gaveUp = time.gaveUp;
        return a;
    };
    for (const std::uint64_t limitMs : {5000U, 100U}) {
        SCOPED_TRACE(limitMs);
        Answer live;
        {
            rk::RkSysError error = rk::kSysErrIo;
            rk::trace::CRkRecordingHost recorder(host, Trace().string(), {}, error);
            ASSERT_EQ(error, rk::kSysOk);
            live = run(recorder, limitMs);
        }
        EXPECT_TRUE(live.here);
        EXPECT_EQ(live.asked, 250U);
        EXPECT_EQ(live.gaveUp, limitMs < 250);
        EXPECT_EQ(live.error, live.gaveUp ? rk::kSysErrTimedOut : rk::kSysOk);
        EXPECT_EQ(live.data.size(), live.gaveUp ? 0U : 36U);
        const std::string text = ReadText(Trace());
        EXPECT_NE(text.find(" scsi "), std::string::npos) << text;

        rk::CRkSimClock clock;
        auto replay = rk::trace::CRkReplayHost::Load(text, clock, why);
        ASSERT_TRUE(replay) << why;
        const Answer played = run(*replay, limitMs);
        EXPECT_EQ(replay->Divergence(), "");
        EXPECT_EQ(replay->Remaining(), 0U);
        EXPECT_TRUE(played.here);
        EXPECT_EQ(played.error, live.error);
        EXPECT_EQ(played.data, live.data);
        EXPECT_EQ(played.asked, live.asked);
        EXPECT_EQ(played.gaveUp, live.gaveUp);
        EXPECT_EQ(played.elapsedMs, live.elapsedMs);
    }
}

}  // namespace
