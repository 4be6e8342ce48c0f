// The application's startup on the simulated host: each refusal with what the user sees and the
// exit code it leaves, the log's first lines, the help text, a second copy started while the
// first one runs its dialog, and the device access rules' check and offer at OnInitDialog.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "app/application.h"
#include "app/instance_channel.h"
#ifdef _WIN32
#include "app/instance_win.h"
#endif
#include "access/access_rules.h"
#include "platform/sim/sim_host.h"
#include "resources/string_tables.h"

namespace {

namespace fs = std::filesystem;
using rk::app::CRkUpdaterApp;

// A front end that records the boxes and, while its dialog "runs", waits until it is told to end.
class CRkRecordingFrontEnd : public IRkFrontEnd {
public:
    struct Box {
        RkMessageKind kind;
        std::string text;
        std::string details;
        std::uint16_t catalogueLang;  // the language of the catalogue given then; 0: none
    };

    void SetCatalogue(CRkResource* resource) override { catalogue = resource; }
    void ShowMessage(RkMessageKind kind, std::string_view /*caption*/, std::string_view text,
                     std::string_view details) override {
        const std::lock_guard lock(m_mutex);
        boxes.push_back({kind, std::string(text), std::string(details),
                         catalogue != nullptr ? catalogue->GetUserLangId() : std::uint16_t{0}});
    }
    bool AskYesNo(std::string_view text, std::string_view /*details*/) override {
        const std::lock_guard lock(m_mutex);
        questions.emplace_back(text);
        return answerYes;
    }
    bool BringToFront() override {
        const std::lock_guard lock(m_mutex);
        ++broughtForward;
        m_changed.notify_all();
        return true;
    }
    void RunDialog(const RkDialogSetup& setup) override {
        std::unique_lock lock(m_mutex);
        ++dialogs;
        layout = setup.layout;
        dialogLang = setup.resource->GetUserLangId();
        autoStart = setup.autoStart;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return !holdDialog || m_release; });
        lock.unlock();
        // OnInitDialog's order: the check, and the set-up when the check says not ready.
        if (setup.recoveryDriverReady && !setup.recoveryDriverReady() &&
            setup.setUpRecoveryDriver) {
            setup.setUpRecoveryDriver();
        }
        for (const RkResult code : reportDuringDialog) {
            setup.reportError(code, false);
        }
        lock.lock();
        if (setup.setExitCode) {
            setup.setExitCode(dialogResult);
        }
    }

    // Waits (bounded) until `what` holds.
    template <class Pred>
    bool WaitFor(Pred what) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(20), what);
    }
    void Release() {
        const std::lock_guard lock(m_mutex);
        m_release = true;
        m_changed.notify_all();
    }

    std::vector<Box> boxes;
    std::vector<std::string> questions;
    bool answerYes = true;
    CRkResource* catalogue = nullptr;
    std::uint16_t dialogLang = 0;
    int broughtForward = 0;
    int dialogs = 0;
    RkDialogLayout layout = RkDialogLayout::kMinimal;
    bool autoStart = false;
    bool holdDialog = false;
    RkResult dialogResult = RKERR_SUCCESS;
    std::vector<RkResult> reportDuringDialog;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_release = false;
};

// Lets a held dialog end and joins its thread, also when a check stops the test early.
struct HeldDialog {
    CRkRecordingFrontEnd& frontEnd;
    std::thread& thread;
    ~HeldDialog() {
        frontEnd.Release();
        if (thread.joinable()) {
            thread.join();
        }
    }
};

class StartupTest : public ::testing::Test {
protected:
    StartupTest() {
        static std::atomic<int> counter{0};
        // Digits only after the prefix: no word of the program's keywords in the paths.
        m_dir = fs::temp_directory_path() /
                ("rkapp" + std::to_string(::getpid()) + "n" + std::to_string(counter++));
        fs::create_directories(m_dir);
    }
    ~StartupTest() override {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }

    rk::app::RkAppParts Parts(CRkRecordingFrontEnd& frontEnd, bool withChannel = true) {
        rk::app::RkAppParts parts;
        parts.host = &sim;
        parts.lockHost = &sim;
        parts.frontEnd = &frontEnd;
        if (withChannel) {
#ifdef _WIN32
            parts.channel = std::make_unique<rk::app::CRkPipeInstanceChannel>(
                rk::app::InstanceObjectName(m_dir.filename().string(), "pipe"));
#else
            parts.channel = std::make_unique<rk::app::CRkUnixInstanceChannel>(
                (m_dir / "instance.sock").string());
#endif
        }
        parts.stringTables = RkBuiltInStringTables();
        return parts;
    }

    // Lower case: the command line's parser hands the log name on in lower case.
    std::string LogPath(const char* name = "run.txt") const {
        return (m_dir / name).string();
    }
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }

    const fs::path& Dir() const {
        return m_dir;
    }

    rk::CRkSimHost sim;

private:
    fs::path m_dir;
};

TEST_F(StartupTest, RefusalsShowTheirBoxUnlessSilentAndExitWithTheirCode) {
    const struct {
        const char* name;
        bool supported;
        bool admin;
        const char* line;
        RkResult code;
        bool boxShown;
    } cases[] = {
        {"unsupported host", false, true, "/log L", RKERR_UNSUPPORTED_OS, true},
        {"unsupported host, silent", false, true, "/silent", RKERR_UNSUPPORTED_OS, false},
        {"no access to the player", true, false, "", RKERR_NOT_ADMIN, true},
        {"no access, silent", true, false, "-SILENT", RKERR_NOT_ADMIN, false},
        {"two layouts", true, true, "/std /adv", RKERR_INVALID_REQUEST, true},
        {"two layouts, silent", true, true, "/std /adv /silent", RKERR_INVALID_REQUEST, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim.SetHostOsClass(c.supported ? rk::HostOsClass::kOsLinux
                                       : rk::HostOsClass::kOsUnsupported);
        sim.SetUserAdmin(c.admin);
        CRkRecordingFrontEnd front;
        CRkUpdaterApp app(Parts(front));
        app.InitInstance(c.line);
        EXPECT_EQ(app.GetProcessExitCode(), c.code);
        EXPECT_EQ(app.ExitInstance(), c.code & 0xFF);
        EXPECT_EQ(front.dialogs, 0);
        ASSERT_EQ(front.boxes.size(), c.boxShown ? 1u : 0u);
        if (c.boxShown) {
            EXPECT_EQ(front.boxes[0].kind, kMsgError);
            EXPECT_FALSE(front.boxes[0].text.empty());
        }
        // No log exists before the command line and the instance lock.
        EXPECT_EQ(app.GetLogger(), nullptr);
    }
}

TEST_F(StartupTest, LogStartsWithTheVersionLineAndDumpAndHelpShowsOnlyTheUsage) {
    CRkRecordingFrontEnd front;
    {
        CRkUpdaterApp app(Parts(front));
        app.InitInstance("/? /log " + LogPath());
        EXPECT_EQ(app.ExitInstance(), 0);
    }
    EXPECT_EQ(front.dialogs, 0);
    ASSERT_EQ(front.boxes.size(), 1u);
    EXPECT_EQ(front.boxes[0].kind, kMsgInformation);
    EXPECT_NE(front.boxes[0].text.find("autostart"), std::string::npos);
    const std::string log = Read(LogPath());
    EXPECT_NE(log.find(", Version: 1.785.7.009\r\n"), std::string::npos);
    EXPECT_NE(log.find("gDriveArray[7]"), std::string::npos);
}

TEST_F(StartupTest, LayoutFromRecordThenOptionsAndTheDialogsResultIsTheExitCode) {
    const struct {
        std::uint32_t record;
        const char* line;
        RkDialogLayout layout;
    } cases[] = {
        {0, "", RkDialogLayout::kMinimal},     {2, "", RkDialogLayout::kStandard},
        {7, "", RkDialogLayout::kMinimal},  // names no layout: the default stays
        {3, "/min", RkDialogLayout::kMinimal}, {1, "/adv", RkDialogLayout::kAdvanced},
    };
    for (const auto& c : cases) {
        CRkRecordingFrontEnd front;
        front.dialogResult = RKERR_VERIFY_FAILED;
        auto parts = Parts(front);
        parts.recordLayout = c.record;
        CRkUpdaterApp app(std::move(parts));
        app.InitInstance(c.line);
        EXPECT_EQ(front.dialogs, 1);
        EXPECT_EQ(front.layout, c.layout) << c.record << " " << c.line;
        EXPECT_EQ(app.ExitInstance(), 199);
    }
}

// The dialog's error reports: a warning box for -53, no box for -43, neither under "silent";
// the log gets every one.
TEST_F(StartupTest, DialogErrorReportsReachTheBoxAndTheLog) {
    const struct {
        const char* options;
        std::size_t boxes;
    } cases[] = {{"", 1}, {"/silent", 0}};
    for (const auto& c : cases) {
        CRkRecordingFrontEnd front;
        front.reportDuringDialog = {RKERR_RECONNECT_DEVICE, RKERR_MEDIA_NOT_INITIALIZED};
        {
            CRkUpdaterApp app(Parts(front));
            app.InitInstance(std::string(c.options) + " /log " + LogPath());
        }
        ASSERT_EQ(front.boxes.size(), c.boxes) << c.options;
        if (c.boxes != 0) {
            EXPECT_EQ(front.boxes[0].kind, kMsgWarning);
        }
        const std::string log = Read(LogPath());
        EXPECT_NE(log.find("The device is not connected to a USB port."), std::string::npos);
        EXPECT_NE(log.find("Media state is not initialized."), std::string::npos);
    }
}

// The user's language (from the session) reaches every box, the refusals before the dialog
// included, and the dialog; the "lang" option, which picks the firmware's language resources,
// leaves it alone.
TEST_F(StartupTest, EveryBoxAndTheDialogSpeakTheUsersLanguage) {
    const auto errorText = [](std::uint16_t lang, RkResult code) {
        CRkConfigInfo config;
        CRkResource catalogue(&config, RkBuiltInStringTables(), lang);
        std::string text;
        catalogue.GetErrorText(code, &text, kTextDisplay);
        return text;
    };
    const std::string german = errorText(0x0407, RKERR_NOT_ADMIN);
    ASSERT_NE(german, errorText(0x0409, RKERR_NOT_ADMIN));
    {
        sim.SetUserAdmin(false);
        CRkRecordingFrontEnd front;
        auto parts = Parts(front);
        parts.userLangId = 0x0407;
        CRkUpdaterApp app(std::move(parts));
        app.InitInstance("/lang 0x11,1");
        ASSERT_EQ(front.boxes.size(), 1u);
        EXPECT_EQ(front.boxes[0].text, german);
        EXPECT_EQ(front.boxes[0].catalogueLang, 0x0407);
        sim.SetUserAdmin(true);
    }
    CRkRecordingFrontEnd front;
    front.reportDuringDialog = {RKERR_RECONNECT_DEVICE};
    auto parts = Parts(front);
    parts.userLangId = 0x0411;
    {
        CRkUpdaterApp app(std::move(parts));
        app.InitInstance("/lang 7,1 /log " + LogPath());
        EXPECT_EQ(app.GetCmdLine()->GetForcedLangId(), 0x0407);
    }
    EXPECT_EQ(front.dialogLang, 0x0411);
    ASSERT_EQ(front.boxes.size(), 1u);
    EXPECT_EQ(front.boxes[0].catalogueLang, 0x0411);
    EXPECT_EQ(front.boxes[0].text.rfind(errorText(0x0411, RKERR_RECONNECT_DEVICE), 0), 0u)
        << front.boxes[0].text;
}

// The second copy finds the lock taken, asks the first to come forward over the channel and
// ends with 0, and it never touches the first copy's log.
TEST_F(StartupTest, SecondCopyBringsTheFirstForwardAndLeavesItsLogAlone) {
    CRkRecordingFrontEnd first;
    first.holdDialog = true;
    CRkUpdaterApp firstApp(Parts(first));
    std::thread running([&] { firstApp.InitInstance("/log " + LogPath()); });
    const HeldDialog held{first, running};
    ASSERT_TRUE(first.WaitFor([&] { return first.dialogs == 1; }));
    // A line only the first copy wrote: a second copy that recreated the log would lose it.
    firstApp.GetLogger()->Log("first copy running");
    const std::string firstLog = Read(LogPath());
    EXPECT_NE(firstLog.find("Version:"), std::string::npos);
    EXPECT_NE(firstLog.find("first copy running"), std::string::npos);

    CRkRecordingFrontEnd second;
    {
        CRkUpdaterApp secondApp(Parts(second));
        secondApp.InitInstance("/autostart /log " + LogPath());
        EXPECT_EQ(secondApp.GetProcessExitCode(), RKERR_SUCCESS);
        EXPECT_EQ(secondApp.ExitInstance(), 0);
        EXPECT_EQ(secondApp.GetLogger(), nullptr);
    }
    EXPECT_EQ(second.dialogs, 0);
    EXPECT_TRUE(second.boxes.empty());
    EXPECT_EQ(first.broughtForward, 1);
    EXPECT_EQ(Read(LogPath()), firstLog);

    first.Release();
    running.join();
    EXPECT_EQ(firstApp.ExitInstance(), 0);
    EXPECT_EQ(first.boxes.size(), 0u);
}

// Nobody watches an unattended second copy (silent, scripted, or starting, answering and ending
// by itself): it does not ask the first copy to come forward, says so in one line and ends
// with -64 (192), without a box or a log.
TEST_F(StartupTest, UnattendedSecondCopyEndsWithItsOwnCodeAndOneLine) {
    CRkRecordingFrontEnd first;
    first.holdDialog = true;
    CRkUpdaterApp firstApp(Parts(first));
    std::thread running([&] { firstApp.InitInstance("/log " + LogPath()); });
    const HeldDialog held{first, running};
    ASSERT_TRUE(first.WaitFor([&] { return first.dialogs == 1; }));
    const std::string firstLog = Read(LogPath());

    const struct {
        const char* line;
        bool scripted;
    } cases[] = {
        {"/autoall", false},
        {"/silent", false},
        {"/autostart /autoquit /default", false},
        {"/autostart", true},  // --json: a program reads the front end
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        CRkRecordingFrontEnd second;
        std::vector<std::string> lines;
        auto parts = Parts(second);
        parts.scripted = c.scripted;
        parts.diagnostic = [&lines](std::string_view line) { lines.emplace_back(line); };
        CRkUpdaterApp secondApp(std::move(parts));
        secondApp.InitInstance(std::string(c.line) + " /log " + LogPath());
        EXPECT_EQ(secondApp.GetProcessExitCode(), RKERR_ALREADY_RUNNING);
        EXPECT_EQ(secondApp.ExitInstance(), 192);
        EXPECT_EQ(lines.size(), 1u);
        EXPECT_TRUE(second.boxes.empty());
        EXPECT_EQ(second.dialogs, 0);
        EXPECT_EQ(secondApp.GetLogger(), nullptr);
    }
    EXPECT_EQ(first.broughtForward, 0);
    EXPECT_EQ(Read(LogPath()), firstLog);
}

#ifndef _WIN32  // links and FIFOs: Windows programs make neither
// A log asked for and not to be had ends the run before any work, with -11 and the reason in
// one line, in every mode: a link is not followed (its target keeps its content), a FIFO is
// not waited on, a folder or a path that cannot be made is refused.
TEST_F(StartupTest, ALogFileThatCannotBeHadEndsTheRunBeforeAnyWork) {
    const fs::path target = Dir() / "target";
    std::ofstream(target) << "keep";
    fs::create_symlink(target, Dir() / "link.txt");
    ASSERT_EQ(::mkfifo((Dir() / "fifo.txt").c_str(), 0600), 0);
    fs::create_directory(Dir() / "folder.txt");
    const struct {
        const char* name;
        const char* reason;
    } cases[] = {
        {"link.txt", "symbolic link"},
        {"fifo.txt", "not a plain file"},
        {"folder.txt", "is a folder"},
        {"none/x.txt", "No such file"},
    };
    for (const auto& c : cases) {
        for (const char* mode : {"", "/silent"}) {
            SCOPED_TRACE(std::string(c.name) + " " + mode);
            CRkRecordingFrontEnd front;
            std::vector<std::string> lines;
            auto parts = Parts(front);
            parts.diagnostic = [&lines](std::string_view line) { lines.emplace_back(line); };
            CRkUpdaterApp app(std::move(parts));
            app.InitInstance(std::string(mode) + " /autoall /log " + LogPath(c.name));
            EXPECT_EQ(app.GetProcessExitCode(), RKERR_FW_FILE_OPEN);
            EXPECT_EQ(app.ExitInstance(), 245);
            EXPECT_EQ(front.dialogs, 0);
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_NE(lines[0].find(LogPath(c.name)), std::string::npos) << lines[0];
            EXPECT_NE(lines[0].find(c.reason), std::string::npos) << lines[0];
        }
    }
    EXPECT_EQ(Read(target.string()), "keep");
    EXPECT_TRUE(fs::is_fifo(Dir() / "fifo.txt"));
}
#endif

TEST_F(StartupTest, SecondCopyThatCannotReachTheFirstReportsIt) {
    CRkRecordingFrontEnd first;
    first.holdDialog = true;
    CRkUpdaterApp firstApp(Parts(first, /*withChannel=*/false));
    std::thread running([&] { firstApp.InitInstance(""); });
    const HeldDialog held{first, running};
    ASSERT_TRUE(first.WaitFor([&] { return first.dialogs == 1; }));

    const struct {
        const char* line;
        std::size_t boxes;
    } cases[] = {{"", 1}, {"/autostart /min", 1}};
    for (const auto& c : cases) {
        CRkRecordingFrontEnd second;
        CRkUpdaterApp secondApp(Parts(second, /*withChannel=*/false));
        secondApp.InitInstance(c.line);
        EXPECT_EQ(secondApp.GetProcessExitCode(), RKERR_ACTIVATE_OTHER_INSTANCE);
        EXPECT_EQ(secondApp.ExitInstance(), 204);
        EXPECT_EQ(second.boxes.size(), c.boxes);
    }
}

// The system side of installing the access rules: files in a map, programs by name, and every
// privileged command line recorded.
class CRkRecordingAccessSystem : public rk::access::IRkAccessSystem {
public:
    int MakePrivateDirectory(std::string& path) override {
        path = "/tmp/rkstage-a1B2c3";
        return 0;
    }
    int WriteNewFile(const std::string& path, std::string_view content) override {
        files[path] = std::string(content);
        return 0;
    }
    void RemoveFile(const std::string& path) override { files.erase(path); }
    void RemoveDirectory(const std::string& /*path*/) override {}
    std::string FindSystemProgram(std::string_view name) override {
        return name == "pkexec" && !hasPkexec ? "" : "/usr/bin/" + std::string(name);
    }
    rk::access::RkRunResult Run(const std::vector<std::string>& argv) override {
        runs.push_back(argv);
        return {0, runs.size() <= statuses.size() ? statuses[runs.size() - 1] : 0};
    }

    bool hasPkexec = true;
    std::vector<int> statuses;  // exit status of each run in turn; 0 after them
    std::map<std::string, std::string> files;
    std::vector<std::vector<std::string>> runs;
};

// At OnInitDialog: the check's log line, then the offer in the user's language when the rules
// are not in force, and what the user is told for each outcome.
TEST_F(StartupTest, AccessRulesAreCheckedThenOfferedAndTheOutcomeShown) {
    const std::string rules = rk::access::ProductAccessRules();
    constexpr const char* kInstalledLine =
        "The Player Recovery Device Class drivers are  installed.";
    constexpr const char* kMissingLine =
        "The Player Recovery Device Class drivers are NOT installed.";
    enum class Shown { kNothing, kReconnect, kCommand };
    const struct {
        const char* name;
        bool installed;
        const char* options;
        bool answerYes;
        bool hasPkexec;
        std::vector<int> statuses;
        std::size_t questions;
        std::size_t runs;
        Shown shown;
        const char* logged;
    } cases[] = {
        {"in force", true, "", true, true, {}, 0, 0, Shown::kNothing, kInstalledLine},
        {"installed",
         false,
         "",
         true,
         true,
         {},
         1,
         3,
         Shown::kNothing,
         "The access rules were installed."},
        {"declined", false, "", false, true, {}, 1, 0, Shown::kNothing, "declined"},
        {"prompt dismissed",
         false,
         "",
         true,
         true,
         {126},
         1,
         1,
         Shown::kCommand,
         "pkexec install ended with status 126"},
        {"no pkexec", false, "", true, false, {}, 1, 0, Shown::kCommand, "pkexec is not installed"},
        {"udev not told",
         false,
         "",
         true,
         true,
         {0, 1},
         1,
         2,
         Shown::kReconnect,
         "udev was not told"},
        {"silent", false, "/silent", true, true, {}, 0, 0, Shown::kNothing, "unattended"},
        {"default", false, "/default", true, true, {}, 0, 0, Shown::kNothing, "unattended"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path etc = Dir() / "etc";
        fs::remove_all(etc);
        fs::create_directories(etc);
        if (c.installed) {
            std::ofstream(etc / rk::access::kRulesFileName, std::ios::binary) << rules;
        }
        CRkRecordingAccessSystem system;
        system.hasPkexec = c.hasPkexec;
        system.statuses = c.statuses;
        CRkRecordingFrontEnd front;
        front.answerYes = c.answerYes;
        {
            auto parts = Parts(front);
            parts.userLangId = 0x0407;  // German: the offer comes in the user's language
            parts.accessRules.system = &system;
            parts.accessRules.dirs = {etc.string(), (Dir() / "lib").string()};
            parts.accessRules.rules = rules;
            CRkUpdaterApp app(std::move(parts));
            app.InitInstance(std::string(c.options) + " /log " + LogPath());
            EXPECT_EQ(app.ExitInstance(), 0);
        }
        ASSERT_EQ(front.questions.size(), c.questions);
        if (c.questions != 0) {
            EXPECT_EQ(front.questions[0].rfind("Die Zugriffsregeln", 0), 0u) << front.questions[0];
        }
        ASSERT_EQ(system.runs.size(), c.runs);
        if (c.runs != 0) {
            // Only the bound text is ever installed, from the private directory.
            EXPECT_EQ(system.runs[0][0], "/usr/bin/pkexec");
            EXPECT_EQ(system.runs[0][4], "/tmp/rkstage-a1B2c3/70-rkupdater.rules");
        }
        switch (c.shown) {
            case Shown::kNothing:
                EXPECT_TRUE(front.boxes.empty());
                break;
            case Shown::kReconnect:
                ASSERT_EQ(front.boxes.size(), 1u);
                EXPECT_EQ(front.boxes[0].kind, kMsgInformation);
                EXPECT_TRUE(front.boxes[0].details.empty());
                break;
            case Shown::kCommand:
                // The one command to run, naming the kept copy of the bound rules.
                ASSERT_EQ(front.boxes.size(), 1u);
                EXPECT_EQ(front.boxes[0].kind, kMsgWarning);
                EXPECT_EQ(front.boxes[0].details.rfind("sudo install -m 0644 "
                                                       "'/tmp/rkstage-a1B2c3/70-rkupdater.rules' ",
                                                       0),
                          0u)
                    << front.boxes[0].details;
                EXPECT_EQ(system.files["/tmp/rkstage-a1B2c3/70-rkupdater.rules"], rules);
                break;
        }
        const std::string log = Read(LogPath());
        EXPECT_NE(log.find(c.installed ? kInstalledLine : kMissingLine), std::string::npos) << log;
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    }
}

// An attached player out of reach (-58) without the rules: the offer comes first; installed, the
// user is told to reconnect and start again instead of the refusal; declined, the refusal.
TEST_F(StartupTest, RefusedForWantOfAccessOffersTheRulesFirst) {
    const struct {
        const char* name;
        const char* options;
        bool answerYes;
        std::size_t questions;
        std::size_t runs;
        RkMessageKind box;
    } cases[] = {
        {"installed", "", true, 1, 3, kMsgInformation},
        {"declined", "", false, 1, 0, kMsgError},
        {"unattended", "/autoall", true, 0, 0, kMsgError},
    };
    sim.SetUserAdmin(false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CRkRecordingAccessSystem system;
        CRkRecordingFrontEnd front;
        front.answerYes = c.answerYes;
        auto parts = Parts(front);
        parts.accessRules.system = &system;
        parts.accessRules.dirs = {(Dir() / "none").string()};
        parts.accessRules.rules = rk::access::ProductAccessRules();
        CRkUpdaterApp app(std::move(parts));
        app.InitInstance(c.options);
        EXPECT_EQ(app.GetProcessExitCode(), RKERR_NOT_ADMIN);
        EXPECT_EQ(front.dialogs, 0);
        EXPECT_EQ(front.questions.size(), c.questions);
        EXPECT_EQ(system.runs.size(), c.runs);
        ASSERT_EQ(front.boxes.size(), 1u);
        EXPECT_EQ(front.boxes[0].kind, c.box);
    }
}

// Where the recovery form needs a driver package: the check's line; not held, the user is
// asked once (in their language) and the staging runs on Yes; a refusal is a warning whose
// details are the system's reason, also in the log; an unattended run asks nothing.
TEST_F(StartupTest, RecoveryDriverIsCheckedThenOfferedOnceAndARefusalShown) {
    const struct {
        const char* name;
        bool staged;
        const char* options;
        bool answerYes;
        const char* failure;
        std::size_t questions;
        int stagings;
        bool warning;
        const char* logged;
    } cases[] = {
        {"held", true, "", true, "", 0, 0, false, "drivers are  installed."},
        {"staged", false, "", true, "", 1, 1, false, "package was staged with the system"},
        {"declined", false, "", false, "", 1, 0, false, "declined to install the recovery driver"},
        {"refused", false, "", true, "needs administrator rights", 1, 1, true,
         "not installed: needs administrator rights"},
        {"silent", false, "/silent", true, "", 0, 0, false, "not offered in an unattended run"},
        {"autoall", false, "/autoall", true, "", 0, 0, false, "not offered in an unattended run"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CRkRecordingFrontEnd front;
        front.answerYes = c.answerYes;
        int checks = 0;
        int stagings = 0;
        {
            auto parts = Parts(front);
            parts.userLangId = 0x0407;
            parts.recoveryDriver.isStaged = [&] {
                ++checks;
                return c.staged;
            };
            parts.recoveryDriver.stage = [&] {
                ++stagings;
                return std::string(c.failure);
            };
            CRkUpdaterApp app(std::move(parts));
            app.InitInstance(std::string(c.options) + " /log " + LogPath());
        }
        EXPECT_EQ(checks, 1);
        EXPECT_EQ(stagings, c.stagings);
        ASSERT_EQ(front.questions.size(), c.questions);
        if (c.questions != 0) {
            EXPECT_EQ(front.questions[0].rfind("Der Treiber", 0), 0u) << front.questions[0];
        }
        if (c.warning) {
            ASSERT_EQ(front.boxes.size(), 1u);
            EXPECT_EQ(front.boxes[0].kind, kMsgWarning);
            EXPECT_EQ(front.boxes[0].details, c.failure);
            EXPECT_EQ(front.boxes[0].text.rfind("Der Treiber", 0), 0u) << front.boxes[0].text;
        } else {
            EXPECT_TRUE(front.boxes.empty());
        }
        const std::string log = Read(LogPath());
        EXPECT_NE(log.find(c.staged ? "drivers are  installed." : "drivers are NOT installed."),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    }
}

// A virtual player needs no access rules: nothing is checked, logged or offered.
TEST_F(StartupTest, WithoutAnAccessSystemNothingIsCheckedOrOffered) {
    CRkRecordingFrontEnd front;
    {
        CRkUpdaterApp app(Parts(front));
        app.InitInstance("/log " + LogPath());
    }
    EXPECT_EQ(front.dialogs, 1);
    EXPECT_TRUE(front.questions.empty());
    EXPECT_EQ(Read(LogPath()).find("Recovery Device Class"), std::string::npos);
}

}  // namespace
