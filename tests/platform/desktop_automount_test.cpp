// The automount hold against GSettings with a private keyfile backend (the user's own settings
// are never touched), and against a recording store for the paths that must write nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/linux/desktop_automount.h"
#include "platform/linux/gio_settings.h"

namespace fs = std::filesystem;
using rk::desktop::CRkAutomountHold;
using rk::desktop::CRkGioSettings;
using rk::desktop::kAutomountKey;
using rk::desktop::kAutomountOpenKey;
using rk::desktop::kMediaHandlingSchema;
using rk::desktop::RkAutomountHoldState;

namespace {

// Start takes a host token; this one locks nothing and only gives the tests an object to pass.
class FakeLock : public rk::IRkHostToken {};

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What a crashed copy leaves: this test program started again to hold both switches and kill
// itself (a fork would carry GLib's threads' locks into the child).
constexpr const char* kChildKeyfile = "RK_AUTOMOUNT_CHILD_KEYFILE";
constexpr const char* kChildState = "RK_AUTOMOUNT_CHILD_STATE";

TEST(AutomountChild, DISABLED_HoldsAndIsKilled) {
    const char* keyfile = std::getenv(kChildKeyfile);
    const char* state = std::getenv(kChildState);
    ASSERT_TRUE(keyfile != nullptr && state != nullptr);
    CRkGioSettings store(keyfile);
    FakeLock lock;
    CRkAutomountHold hold(store, state, nullptr);
    if (hold.Start(lock) == RkAutomountHoldState::kHeld) {
        ::kill(::getpid(), SIGKILL);
    }
    FAIL() << "nothing held";
}

// Every setting of the test goes to a keyfile in a temporary folder. Get reads the file anew,
// so it shows what reached the disk.
class GsettingsHold : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "rk-automount-XXXXXX").string();
        m_dir = ::mkdtemp(pattern.data());
        Reopen();
        if (!m_tool->HasSchema(kMediaHandlingSchema)) {
            GTEST_SKIP() << "the desktop schemas are not installed";
        }
    }
    void TearDown() override {
        m_tool.reset();
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    // After another process wrote the keyfile: a store that reads it again.
    void Reopen() { m_tool = std::make_unique<CRkGioSettings>(Keyfile()); }

    void Set(std::string_view key, bool value) {
        ASSERT_TRUE(m_tool->SetBool(kMediaHandlingSchema, key, value));
    }
    std::optional<bool> Get(std::string_view key) const {
        return CRkGioSettings(Keyfile()).GetBool(kMediaHandlingSchema, key);
    }
    std::string Keyfile() const { return (m_dir / "keyfile").string(); }
    std::string StateFile() const { return (m_dir / "state/rkupdater/automount-hold").string(); }

    fs::path m_dir;
    std::unique_ptr<CRkGioSettings> m_tool;
    FakeLock m_lock;
    std::vector<std::string> m_log;
    // The sink captures the fixture, so a hold that uses it must not outlive the test. Lines are
    // stored as copies because a string_view does not own its text.
    CRkAutomountHold::LogSink Sink() {
        return [this](std::string_view line) { m_log.emplace_back(line); };
    }
};

TEST_F(GsettingsHold, KeysThatAreNotBooleanSwitchesAreLeftAlone) {
    CRkGioSettings& store = *m_tool;
    EXPECT_FALSE(store.HasSchema("org.example.no-such-schema"));
    EXPECT_EQ(store.GetBool("org.example.no-such-schema", kAutomountKey), std::nullopt);
    EXPECT_FALSE(store.SetBool("org.example.no-such-schema", kAutomountKey, true));
    EXPECT_EQ(store.GetBool(kMediaHandlingSchema, "no-such-key"), std::nullopt);
    // autorun-x-content-start-app is a list of strings in the same schema.
    EXPECT_EQ(store.GetBool(kMediaHandlingSchema, "autorun-x-content-start-app"), std::nullopt);
    EXPECT_FALSE(store.SetBool(kMediaHandlingSchema, "autorun-x-content-start-app", true));
    EXPECT_FALSE(fs::exists(Keyfile()));
}

TEST_F(GsettingsHold, HoldsBothOffAndRestoresTheUsersValues) {
    Set(kAutomountKey, true);
    Set(kAutomountOpenKey, true);
    {
        CRkAutomountHold hold(*m_tool, StateFile(), Sink());
        EXPECT_EQ(hold.Start(m_lock), RkAutomountHoldState::kHeld);
        EXPECT_EQ(Get(kAutomountKey), false);
        EXPECT_EQ(Get(kAutomountOpenKey), false);
        const std::string record = ReadFile(StateFile());
        EXPECT_NE(record.find("org.gnome.desktop.media-handling automount true"),
                  std::string::npos);
        EXPECT_NE(record.find("org.gnome.desktop.media-handling automount-open true"),
                  std::string::npos);
    }
    EXPECT_EQ(Get(kAutomountKey), true);
    EXPECT_EQ(Get(kAutomountOpenKey), true);
    EXPECT_FALSE(fs::exists(StateFile()));
    EXPECT_FALSE(m_log.empty());
}

TEST_F(GsettingsHold, ASettingTheUserHadOffStaysOff) {
    Set(kAutomountKey, false);
    Set(kAutomountOpenKey, true);
    CRkAutomountHold hold(*m_tool, StateFile(), Sink());
    EXPECT_EQ(hold.Start(m_lock), RkAutomountHoldState::kHeld);
    EXPECT_EQ(hold.HeldKeys(), std::vector<std::string>{"automount-open"});
    EXPECT_EQ(ReadFile(StateFile()).find("automount true"), std::string::npos);
    hold.Release();
    EXPECT_EQ(Get(kAutomountKey), false);
    EXPECT_EQ(Get(kAutomountOpenKey), true);
    hold.Release();  // a second release changes nothing
    EXPECT_EQ(Get(kAutomountKey), false);

    Set(kAutomountOpenKey, false);
    CRkAutomountHold idle(*m_tool, StateFile(), Sink());
    EXPECT_EQ(idle.Start(m_lock), RkAutomountHoldState::kNothingToDo);
    EXPECT_FALSE(fs::exists(StateFile()));
}

// A copy killed while holding (no destructor, no release) leaves the settings off and its
// record behind; the next start puts the user's values back before holding again.
TEST_F(GsettingsHold, TheNextStartRestoresAfterACrash) {
    Set(kAutomountKey, true);
    Set(kAutomountOpenKey, true);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setenv(kChildKeyfile, Keyfile().c_str(), 1);
        ::setenv(kChildState, StateFile().c_str(), 1);
        ::execl("/proc/self/exe", "desktop_automount_tests",
                "--gtest_filter=AutomountChild.DISABLED_HoldsAndIsKilled",
                "--gtest_also_run_disabled_tests", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child did not get to hold";
    Reopen();
    EXPECT_EQ(Get(kAutomountKey), false);
    EXPECT_EQ(Get(kAutomountOpenKey), false);
    ASSERT_TRUE(fs::exists(StateFile()));

    {
        CRkAutomountHold next(*m_tool, StateFile(), Sink());
        EXPECT_EQ(next.Start(m_lock), RkAutomountHoldState::kHeld);
        // It took the user's values (on), not the crashed copy's (off), as the ones to restore.
        EXPECT_EQ(next.HeldKeys().size(), 2u);
        EXPECT_EQ(Get(kAutomountKey), false);
    }
    EXPECT_EQ(Get(kAutomountKey), true);
    EXPECT_EQ(Get(kAutomountOpenKey), true);
    EXPECT_FALSE(fs::exists(StateFile()));
}

TEST_F(GsettingsHold, RestoringALeftoverRecordAlone) {
    Set(kAutomountKey, false);
    Set(kAutomountOpenKey, false);
    fs::create_directories(fs::path(StateFile()).parent_path());
    std::ofstream(StateFile()) << "# left by a crash\n"
                                  "org.gnome.desktop.media-handling automount-open true\n";
    CRkAutomountHold hold(*m_tool, StateFile(), Sink());
    hold.RestoreLeftover();
    EXPECT_EQ(Get(kAutomountOpenKey), true);
    EXPECT_EQ(Get(kAutomountKey), false);  // not in the record: not ours to change
    EXPECT_FALSE(fs::exists(StateFile()));
}

// Records what it is asked; the desktop's values live in a map.
class RecordingStore : public rk::desktop::IRkSettingsStore {
public:
    bool HasSchema(std::string_view) override { return hasSchema; }
    // A key that is not in the map reads as no value, not as false.
    std::optional<bool> GetBool(std::string_view schema, std::string_view key) override {
        const auto it = values.find(std::string(schema) + "/" + std::string(key));
        if (it == values.end()) {
            return std::nullopt;
        }
        return it->second;
    }
    bool SetBool(std::string_view schema, std::string_view key, bool value) override {
        // Logs the write as schema/key=value and then applies it, so later reads see the new value
        // while the log still shows that a write took place.
        writes.push_back(std::string(schema) + "/" + std::string(key) + "=" +
                         (value ? "true" : "false"));
        values[std::string(schema) + "/" + std::string(key)] = value;
        return true;
    }

    bool hasSchema = true;
    std::map<std::string, bool> values = {
        {"org.gnome.desktop.media-handling/automount", true},
        {"org.gnome.desktop.media-handling/automount-open", true}};
    std::vector<std::string> writes;
};

// Works with the in-memory store instead of gsettings, so these tests also run where the desktop
// schemas are not installed.
class RecordedHold : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "rk-automount-XXXXXX").string();
        m_dir = ::mkdtemp(pattern.data());
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    fs::path m_dir;
    RecordingStore m_store;
    FakeLock m_lock;
};

TEST_F(RecordedHold, WithoutTheSettingsOrARecordNothingIsWritten) {
    std::vector<std::string> log;
    auto sink = [&log](std::string_view line) { log.emplace_back(line); };
    m_store.hasSchema = false;
    {
        CRkAutomountHold hold(m_store, (m_dir / "state").string(), sink);
        EXPECT_EQ(hold.Start(m_lock), RkAutomountHoldState::kUnsupported);
    }
    // The unsupported case is told to the log exactly once, over both the start and the
    // destruction of the hold.
    EXPECT_EQ(log.size(), 1u);

    // No place for the record (a file where its directory should be): holding would risk
    // leaving the user's automount off for good after a crash.
    m_store.hasSchema = true;
    std::ofstream(m_dir / "blocker") << "x";
    for (const std::string& stateFile : {std::string(), (m_dir / "blocker/state").string()}) {
        CRkAutomountHold hold(m_store, stateFile, sink);
        EXPECT_EQ(hold.Start(m_lock), RkAutomountHoldState::kNoRecord) << stateFile;
    }
    // Covers all the holds above: neither their starts nor their destructors may have written a
    // setting.
    EXPECT_TRUE(m_store.writes.empty());
}

TEST_F(RecordedHold, AForeignOrDamagedRecordCanOnlyTurnTheTwoSwitchesBackOn) {
    const fs::path state = m_dir / "automount-hold";
    // Every line fails for its own reason: a value of false, a key that is not one of the two
    // switches, another schema, a trailing word, a line without key and value, and 8000 characters
    // without a space.
    std::ofstream(state) << "org.gnome.desktop.media-handling automount false\n"
                            "org.gnome.desktop.media-handling autorun-never true\n"
                            "org.example.other automount true\n"
                            "org.gnome.desktop.media-handling automount-open true extra\n"
                            "org.gnome.desktop.media-handling\n"
                         << std::string(8000, 'x') << "\n";
    // Both switches start off, so an entry wrongly accepted as "turn on" would be a real change
    // and show up in the writes.
    m_store.values["org.gnome.desktop.media-handling/automount"] = false;
    m_store.values["org.gnome.desktop.media-handling/automount-open"] = false;
    CRkAutomountHold hold(m_store, state.string(), nullptr);
    hold.RestoreLeftover();
    EXPECT_TRUE(m_store.writes.empty());
    // The record is removed even though nothing in it was used, so the next start does not meet it
    // again.
    EXPECT_FALSE(fs::exists(state));
}

}  // namespace
