// The automount hold against the real gsettings tool with a private keyfile backend (the
// user's own settings are never touched), and against a recording store for the paths that
// must write nothing.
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
#include "platform/linux/desktop_process.h"

namespace fs = std::filesystem;
using rk::desktop::CRkAutomountHold;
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

// Sets an environment variable for the object's lifetime, then puts back the old value, or unsets
// the variable if there was none. The name is kept as a pointer, so it must outlive the object;
// the callers here pass literals.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : m_name(name) {
        // The old value is copied before setenv runs, because setenv may invalidate the pointer
        // getenv returned.
        if (const char* old = std::getenv(name)) {
            m_old = old;
            m_had = true;
        }
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (m_had) {
            ::setenv(m_name, m_old.c_str(), 1);
        } else {
            ::unsetenv(m_name);
        }
    }

private:
    const char* m_name;
    std::string m_old;
    // Tells a variable that was set but empty from one that was not set, which m_old alone cannot.
    bool m_had = false;
};

// Every gsettings call of the test goes to a keyfile under a temporary XDG_CONFIG_HOME.
class GsettingsHold : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the six X characters, so it needs a writable string
        // rather than a literal.
        std::string pattern = (fs::temp_directory_path() / "rk-automount-XXXXXX").string();
        m_dir = ::mkdtemp(pattern.data());
        m_backend = std::make_unique<ScopedEnv>("GSETTINGS_BACKEND", "keyfile");
        m_config = std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", (m_dir / "config").string());
        // Asked only after both variables are set, so that even this query uses the private
        // backend. The skip keeps the test body from running, but TearDown still cleans up.
        if (!m_tool.HasSchema(kMediaHandlingSchema)) {
            GTEST_SKIP() << "gsettings or the desktop schemas are not installed";
        }
    }
    void TearDown() override {
        m_config.reset();
        m_backend.reset();
        // With an error code, remove_all reports a failed cleanup there instead of throwing out of
        // TearDown.
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }

    // A failing ASSERT returns from this helper only; the calling test is marked failed but goes
    // on.
    void Set(std::string_view key, bool value) {
        ASSERT_TRUE(m_tool.SetBool(kMediaHandlingSchema, key, value));
    }
    // An unreadable setting gives an empty optional, which equals neither true nor false, so the
    // comparisons in the tests fail on it too.
    std::optional<bool> Get(std::string_view key) {
        return m_tool.GetBool(kMediaHandlingSchema, key);
    }
    // SetUp does not create these directories. A test that expects a record after Start therefore
    // also needs Start to make them.
    std::string StateFile() const { return (m_dir / "state/rkupdater/automount-hold").string(); }

    fs::path m_dir;
    std::unique_ptr<ScopedEnv> m_backend;
    std::unique_ptr<ScopedEnv> m_config;
    rk::desktop::CRkGsettingsTool m_tool;
    FakeLock m_lock;
    std::vector<std::string> m_log;
    // The sink captures the fixture, so a hold that uses it must not outlive the test. Lines are
    // stored as copies because a string_view does not own its text.
    CRkAutomountHold::LogSink Sink() {
        return [this](std::string_view line) { m_log.emplace_back(line); };
    }
};

TEST_F(GsettingsHold, HoldsBothOffAndRestoresTheUsersValues) {
    Set(kAutomountKey, true);
    Set(kAutomountOpenKey, true);
    {
        // The hold lives only in this block: its destructor does the release, and the checks after
        // the block see the result.
        CRkAutomountHold hold(m_tool, StateFile(), Sink());
        EXPECT_EQ(hold.Start(m_lock), RkAutomountHoldState::kHeld);
        EXPECT_EQ(Get(kAutomountKey), false);
        EXPECT_EQ(Get(kAutomountOpenKey), false);
        // Read while the hold is active, since the record is gone after the release. Each record
        // line is schema, key and the user's value, separated by spaces.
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
    CRkAutomountHold hold(m_tool, StateFile(), Sink());
    EXPECT_EQ(hold.Start(m_lock), RkAutomountHoldState::kHeld);
    EXPECT_EQ(hold.HeldKeys(), std::vector<std::string>{"automount-open"});
    // The line for automount-open cannot match here, because a hyphen follows "automount" in it,
    // not a space.
    EXPECT_EQ(ReadFile(StateFile()).find("automount true"), std::string::npos);
    hold.Release();
    EXPECT_EQ(Get(kAutomountKey), false);
    EXPECT_EQ(Get(kAutomountOpenKey), true);
    hold.Release();  // a second release changes nothing
    EXPECT_EQ(Get(kAutomountKey), false);

    // With both switches off there is nothing to turn off, so Start reports that and leaves no
    // record behind.
    Set(kAutomountOpenKey, false);
    CRkAutomountHold idle(m_tool, StateFile(), Sink());
    EXPECT_EQ(idle.Start(m_lock), RkAutomountHoldState::kNothingToDo);
    EXPECT_FALSE(fs::exists(StateFile()));
}

// A copy killed while holding (no destructor, no release) leaves the settings off and its
// record behind; the next start puts the user's values back before holding again.
TEST_F(GsettingsHold, TheNextStartRestoresAfterACrash) {
    Set(kAutomountKey, true);
    Set(kAutomountOpenKey, true);
    // The child inherits the environment, so its hold works on the same private keyfile and state
    // file as the parent's checks.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        rk::desktop::CRkGsettingsTool tool;
        CRkAutomountHold hold(tool, StateFile(), nullptr);
        const bool held = hold.Start(m_lock) == RkAutomountHoldState::kHeld;
        // SIGKILL cannot be caught, so no destructor runs in the child. If the hold was not
        // reached, _exit ends the child normally, without running the test framework's exit code a
        // second time.
        if (held) {
            ::kill(::getpid(), SIGKILL);
        }
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Holds only if the child was killed by a signal, which it does to itself only once Start has
    // returned kHeld.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child did not get to hold";
    EXPECT_EQ(Get(kAutomountKey), false);
    EXPECT_EQ(Get(kAutomountOpenKey), false);
    ASSERT_TRUE(fs::exists(StateFile()));

    {
        CRkAutomountHold next(m_tool, StateFile(), Sink());
        // Had it taken the crashed copy's values as the user's, both switches would have been off
        // already and the answer would be kNothingToDo.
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
    // The temporary stream closes at the end of this statement, so the whole record is on disk
    // before the hold reads it. The line starting with # is not an entry and must not stop the one
    // after it from being restored.
    std::ofstream(StateFile()) << "# left by a crash\n"
                                  "org.gnome.desktop.media-handling automount-open true\n";
    CRkAutomountHold hold(m_tool, StateFile(), Sink());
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
