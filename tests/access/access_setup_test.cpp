// Checking and installing the access rules: which copy udev uses, the privileged steps as
// argument vectors, the private staging and its removal, and what the user is told when the
// prompt is missing or refused.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "access/access_rules.h"
#include "access/access_setup.h"
#include "access/linux/access_system_linux.h"
#include "platform/linux/desktop_process.h"

namespace fs = std::filesystem;
using rk::access::RkAccessInstallResult;

namespace {

// Tests the check and the installation of the rules at two levels. A fake system held in memory
// fixes the exact commands, their order and what remains after each kind of failure, and the Linux
// system then works on real folders, with a script in the place of pkexec. TempDir gives each test
// on disk a folder of its own and removes it at the end. The scripts write the commands they
// receive to a log, which ReadCommandLog turns back into argument vectors. Some tests change the
// umask or the environment, which belong to the whole process, and put them back.
class TempDir {
public:
    TempDir() {
        // mkdtemp overwrites the six X characters in place and returns a pointer into this string,
        // so the string must be writable and live until path_ has taken its copy.
        std::string pattern = (fs::temp_directory_path() / "rk-access-test-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        // The error code form does not throw on a failed removal; an exception leaving a
        // destructor would end the whole test program.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

void WriteFile(const fs::path& path, const std::string& text) {
    // Creates missing parents first, so a test can name a file in a folder that does not exist
    // yet. An existing file is replaced, not extended.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string ReadFile(const fs::path& path) {
    // A file that cannot be opened reads as empty text, so a comparison with the expected content
    // fails where it stands and nothing is thrown.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::vector<std::string>> ReadCommandLog(const fs::path& path) {
    // The log holds one argument per line and a line of two dashes after each command. The list
    // starts with one open command, each separator opens the next, and the last, still empty one
    // is dropped at the end. A log of udevadm, control, --reload, -- gives one command with three
    // arguments; an absent log gives none.
    std::vector<std::vector<std::string>> commands(1);
    std::istringstream lines(ReadFile(path));
    std::string line;
    while (std::getline(lines, line)) {
        if (line == "--") {
            commands.emplace_back();
        } else {
            commands.back().push_back(line);
        }
    }
    commands.pop_back();
    return commands;
}

class AccessRulesCheck : public ::testing::Test {
protected:
    std::vector<std::string> Dirs() const {
        // The order is the rank: the tests below expect a file in an earlier folder to hide one of
        // the same name in a later folder.
        return {(root.path() / "etc").string(), (root.path() / "run").string(),
                (root.path() / "usr-lib").string()};
    }
    fs::path In(const char* dir) const { return root.path() / dir / rk::access::kRulesFileName; }

    TempDir root;
    const std::string rules = rk::access::ProductAccessRules();
};

TEST_F(AccessRulesCheck, TheCopyUdevUsesDecides) {
    auto check = rk::access::CheckAccessRules(rules, Dirs());
    // With no copy in any folder the answer is not installed and the path is empty, which tells
    // this case from a copy that was found but differs.
    EXPECT_FALSE(check.installed);
    EXPECT_EQ(check.foundPath, "");

    WriteFile(In("usr-lib"), rules);
    check = rk::access::CheckAccessRules(rules, Dirs());
    EXPECT_TRUE(check.installed);
    EXPECT_EQ(check.foundPath, In("usr-lib").string());

    // An older or edited copy in a directory that wins hides the packaged one.
    WriteFile(In("etc"), rules + "# edited\n");
    check = rk::access::CheckAccessRules(rules, Dirs());
    EXPECT_FALSE(check.installed);
    EXPECT_EQ(check.foundPath, In("etc").string());

    // The same folder with the exact text counts again, so it was the content and not the place
    // that failed the check above.
    WriteFile(In("etc"), rules);
    EXPECT_TRUE(rk::access::CheckAccessRules(rules, Dirs()).installed);

    // A mask (a link to /dev/null) switches the rules off; so does an entry that cannot be read.
    fs::remove(In("etc"));
    fs::create_symlink("/dev/null", In("etc"));
    EXPECT_FALSE(rk::access::CheckAccessRules(rules, Dirs()).installed);
    fs::remove(In("etc"));
    // A dangling link still counts as the entry that was found. Passing over it would report the
    // good copy in usr-lib, which udev does not use while the name exists in etc.
    fs::create_symlink(root.path() / "nowhere", In("etc"));
    check = rk::access::CheckAccessRules(rules, Dirs());
    EXPECT_FALSE(check.installed);
    EXPECT_EQ(check.foundPath, In("etc").string());
    fs::remove(In("etc"));
    // A folder under the file's name is one more entry that wins by rank but holds no rules.
    fs::create_directories(In("etc"));
    EXPECT_FALSE(rk::access::CheckAccessRules(rules, Dirs()).installed);
}

TEST_F(AccessRulesCheck, AnOversizedFileIsNotOursAndIsNotReadWhole) {
    // The rules followed by 204800 further characters: the start is right, so a check that
    // compares the beginning alone would accept it. The good copy in usr-lib must not rescue the
    // result.
    WriteFile(In("run"), rules + std::string(200 * 1024, '#'));
    WriteFile(In("usr-lib"), rules);
    const auto check = rk::access::CheckAccessRules(rules, Dirs());
    EXPECT_FALSE(check.installed);
    EXPECT_EQ(check.foundPath, In("run").string());
}

TEST(AccessRulesLogLine, SystemWording) {
    // The texts are compared character by character, and the two spaces before the word installed
    // in the positive line are part of the expected wording.
    EXPECT_EQ(rk::access::AccessRulesLogLine(true),
              "The Player Recovery Device Class drivers are  installed.");
    EXPECT_EQ(rk::access::AccessRulesLogLine(false),
              "The Player Recovery Device Class drivers are NOT installed.");
}

// Records every call; files live in a map.
class FakeAccessSystem : public rk::access::IRkAccessSystem {
public:
    int MakePrivateDirectory(std::string& path) override {
        // An injected error leaves both the path and the set of folders untouched, as if nothing
        // had been made.
        if (mkdirError != 0) {
            return mkdirError;
        }
        path = "/tmp/rkupdater-Q1w2E3";
        dirs.insert(path);
        return 0;
    }
    int WriteNewFile(const std::string& path, std::string_view content) override {
        if (writeError != 0) {
            return writeError;
        }
        // Refuses an existing name as an exclusive create does, so an installer that wrote the
        // same staging file twice would get an error.
        if (files.count(path) != 0) {
            return EEXIST;
        }
        files[path] = std::string(content);
        return 0;
    }
    void RemoveFile(const std::string& path) override { files.erase(path); }
    void RemoveDirectory(const std::string& path) override { dirs.erase(path); }
    std::string FindSystemProgram(std::string_view name) override {
        const auto it = programs.find(std::string(name));
        return it == programs.end() ? "" : it->second;
    }
    rk::access::RkRunResult Run(const std::vector<std::string>& argv) override {
        runs.push_back(argv);
        // The staged file must exist while the privileged copy reads it.
        const auto staged = argv.size() > 4 ? files.find(argv[4]) : files.end();
        stagedAtRun.push_back(staged == files.end() ? "" : staged->second);
        const std::size_t i = runs.size() - 1;
        // Answers are given by call number. Calls beyond the prepared list succeed, so a test
        // needs to list results just up to the failure it is about.
        return i < results.size() ? results[i] : rk::access::RkRunResult{0, 0};
    }

    int mkdirError = 0;
    int writeError = 0;
    std::map<std::string, std::string> programs = {{"pkexec", "/usr/bin/pkexec"},
                                                   {"install", "/usr/bin/install"},
                                                   {"udevadm", "/usr/bin/udevadm"}};
    // Each entry is a pair: the error number when the program could not be started, then the exit
    // status.
    std::vector<rk::access::RkRunResult> results;
    std::set<std::string> dirs;
    std::map<std::string, std::string> files;
    std::vector<std::vector<std::string>> runs;
    std::vector<std::string> stagedAtRun;
};

// Must agree with the folder the fake hands out and with the name of the rules file; otherwise the
// comparisons below fail for no fault of the installer.
const char* kStaged = "/tmp/rkupdater-Q1w2E3/70-rkupdater.rules";

TEST(InstallAccessRules, StagesPrivatelyRunsThreePrivilegedStepsAndCleansUp) {
    FakeAccessSystem sys;
    const std::string rules = rk::access::ProductAccessRules();
    const auto outcome = rk::access::InstallAccessRules(sys, rules);
    EXPECT_EQ(outcome.result, RkAccessInstallResult::kInstalled) << outcome.detail;
    const std::vector<std::vector<std::string>> expected = {
        {"/usr/bin/pkexec", "/usr/bin/install", "-m", "0644", kStaged,
         "/etc/udev/rules.d/70-rkupdater.rules"},
        {"/usr/bin/pkexec", "/usr/bin/udevadm", "control", "--reload"},
        {"/usr/bin/pkexec", "/usr/bin/udevadm", "trigger", "--action=change",
         "--subsystem-match=usb", "--subsystem-match=hidraw", "--subsystem-match=scsi_generic",
         "--subsystem-match=block"},
    };
    // The whole vectors are compared, so order counts as well: the file is in place before the
    // reload, and the reload comes before the trigger, whose events are to meet the new rules.
    EXPECT_EQ(sys.runs, expected);
    ASSERT_FALSE(sys.stagedAtRun.empty());
    // Taken while the command ran. After the call the file is gone, so this is the one view of
    // what the privileged copy would have read.
    EXPECT_EQ(sys.stagedAtRun[0], rules);
    EXPECT_TRUE(sys.files.empty());
    EXPECT_TRUE(sys.dirs.empty());
    EXPECT_TRUE(outcome.manualCommand.empty());
}

TEST(InstallAccessRules, WithoutTheInstallStepNothingIsKeptOrRun) {
    struct Case {
        const char* name;
        int mkdirError;
        int writeError;
    };
    // The first case fails before a folder exists. The second fails with the folder already made,
    // so the empty folder set shows that the installer removes it again.
    for (const Case& c : {Case{"no private directory", EACCES, 0}, Case{"no file", 0, ENOSPC}}) {
        FakeAccessSystem sys;
        sys.mkdirError = c.mkdirError;
        sys.writeError = c.writeError;
        const auto outcome = rk::access::InstallAccessRules(sys, "x");
        EXPECT_EQ(outcome.result, RkAccessInstallResult::kFailed) << c.name;
        EXPECT_TRUE(sys.runs.empty()) << c.name;
        EXPECT_TRUE(sys.dirs.empty()) << c.name;
        EXPECT_FALSE(outcome.detail.empty()) << c.name;
    }
}

TEST(InstallAccessRules, MissingOrRefusedPromptLeavesACopyAndTheCommandForTheUser) {
    struct Case {
        const char* name;
        bool havePkexec;
        rk::access::RkRunResult installRun;
        RkAccessInstallResult expected;
    };
    // Pkexec exits with 126 when the user closes the prompt and with 127 when authorization is not
    // obtained; both count as refused. An exit of 1 came from install itself, and a start error
    // means that no prompt was shown.
    const Case cases[] = {
        {"no pkexec", false, {0, 0}, RkAccessInstallResult::kNoPrivilegeTool},
        {"prompt dismissed", true, {0, 126}, RkAccessInstallResult::kRefused},
        {"authentication failed", true, {0, 127}, RkAccessInstallResult::kRefused},
        {"install failed", true, {0, 1}, RkAccessInstallResult::kFailed},
        {"pkexec would not start", true, {ENOEXEC, -1}, RkAccessInstallResult::kFailed},
    };
    for (const Case& c : cases) {
        FakeAccessSystem sys;
        if (!c.havePkexec) {
            sys.programs.erase("pkexec");
        }
        sys.results = {c.installRun};
        const auto outcome = rk::access::InstallAccessRules(sys, "rules\n");
        EXPECT_EQ(outcome.result, c.expected) << c.name;
        // One run at most: after a failed copy neither the reload nor the trigger may follow,
        // since each would ask for the password again.
        EXPECT_EQ(sys.runs.size(), c.havePkexec ? 1u : 0u) << c.name;
        EXPECT_EQ(outcome.keptCopy, kStaged) << c.name;
        EXPECT_EQ(sys.files[kStaged], "rules\n") << c.name;
        EXPECT_EQ(outcome.manualCommand, rk::access::ManualInstallCommand(kStaged)) << c.name;
    }
}

TEST(InstallAccessRules, InstalledButUdevNotToldAppliesAtTheNextPlugIn) {
    // Index 1 is the reload and index 2 the trigger. The copy has succeeded in both cases, and the
    // run count of failing + 1 shows that the installer stops at the first refusal: two runs for
    // the reload, three for the trigger.
    for (std::size_t failing : {1u, 2u}) {
        FakeAccessSystem sys;
        sys.results = {{0, 0}, {0, 0}, {0, 0}};
        sys.results[failing] = {0, 126};
        const auto outcome = rk::access::InstallAccessRules(sys, "rules\n");
        EXPECT_EQ(outcome.result, RkAccessInstallResult::kInstalledNotAdded) << failing;
        EXPECT_EQ(sys.runs.size(), failing + 1);
        EXPECT_TRUE(sys.files.empty());
        EXPECT_TRUE(sys.dirs.empty());
        EXPECT_TRUE(outcome.manualCommand.empty());
    }
}

// The Linux system with pkexec replaced by a script that runs `install` itself.
class TestRootSystem : public rk::access::CRkLinuxAccessSystem {
public:
    explicit TestRootSystem(std::string tempRoot) : CRkLinuxAccessSystem(std::move(tempRoot)) {}
    std::string FindSystemProgram(std::string_view name) override {
        if (name == "pkexec") {
            // Just pkexec is replaced. The other programs go through the real search, so the test
            // also covers how install and udevadm are found.
            return RK_FAKE_PKEXEC;
        }
        return CRkLinuxAccessSystem::FindSystemProgram(name);
    }
};

TEST(LinuxAccessSystem, InstallsIntoATemporaryRootAndLeavesNoStagingBehind) {
    TempDir scratch;
    const fs::path tmp = scratch.path() / "tmp";
    const fs::path target = scratch.path() / "root/etc/udev/rules.d";
    fs::create_directories(tmp);
    fs::create_directories(target);
    const fs::path log = scratch.path() / "pkexec.log";
    ::setenv("FAKE_PKEXEC_LOG", log.c_str(), 1);
    // Under this umask a file created in the usual way would end up as 0600. The check for 0644
    // below therefore shows that the mode is set explicitly.
    const mode_t old = ::umask(077);

    TestRootSystem sys(tmp.string());
    rk::access::RkAccessInstallOptions options;
    options.targetDir = target.string();
    const std::string rules = rk::access::ProductAccessRules();
    const auto outcome = rk::access::InstallAccessRules(sys, rules, options);
    ::umask(old);

    ASSERT_EQ(outcome.result, RkAccessInstallResult::kInstalled) << outcome.detail;
    const fs::path installed = target / rk::access::kRulesFileName;
    EXPECT_EQ(ReadFile(installed), rules);
    EXPECT_EQ(fs::status(installed).permissions(), fs::perms::owner_read | fs::perms::owner_write |
                                                       fs::perms::group_read |
                                                       fs::perms::others_read);
    EXPECT_TRUE(fs::is_empty(tmp));
    const std::vector<std::string> dirs = {target.string()};
    EXPECT_TRUE(rk::access::CheckAccessRules(rules, dirs).installed);
    const auto commands = ReadCommandLog(log);
    // The copy is carried out for real and is judged by the installed file, so the log holds just
    // the reload and the trigger.
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0],
              (std::vector<std::string>{sys.FindSystemProgram("udevadm"), "control", "--reload"}));
    EXPECT_EQ(commands[1].at(1), "trigger");
}

TEST(LinuxAccessSystem, StagingIsPrivateExclusiveAndFollowsNoLinks) {
    TempDir scratch;
    const mode_t old = ::umask(077);
    rk::access::CRkLinuxAccessSystem sys(scratch.path().string());
    std::string dir;
    ASSERT_EQ(sys.MakePrivateDirectory(dir), 0);
    EXPECT_EQ(fs::path(dir).parent_path(), scratch.path());
    EXPECT_EQ(fs::status(dir).permissions(), fs::perms::owner_all);
    std::string second;
    // A second call under the same root must give another folder, so two runs at once do not share
    // their staging.
    ASSERT_EQ(sys.MakePrivateDirectory(second), 0);
    EXPECT_NE(second, dir);

    const std::string file = dir + "/70-rkupdater.rules";
    EXPECT_EQ(sys.WriteNewFile(file, "abc"), 0);
    ::umask(old);
    EXPECT_EQ(ReadFile(file), "abc");
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write |
                                                  fs::perms::group_read | fs::perms::others_read);
    // The second write must fail and must also leave the first content alone; a create that
    // truncated the file before reporting the error would pass the first check and fail the next.
    EXPECT_EQ(sys.WriteNewFile(file, "planted"), EEXIST);
    EXPECT_EQ(ReadFile(file), "abc");

    // A link planted under the name is never followed.
    const fs::path victim = scratch.path() / "victim";
    WriteFile(victim, "keep");
    const std::string link = second + "/70-rkupdater.rules";
    fs::create_symlink(victim, link);
    // Any error will do, as the number depends on how the link is refused. What counts is that the
    // file it points to keeps its content.
    EXPECT_NE(sys.WriteNewFile(link, "x"), 0);
    EXPECT_EQ(ReadFile(victim), "keep");
}

TEST(LinuxAccessSystem, RootProgramsComeFromSystemDirectoriesOnly) {
    TempDir scratch;
    const fs::path bin = scratch.path() / "bin";
    fs::create_directories(bin);
    WriteFile(bin / "rk-planted-tool", "#!/bin/sh\n");
    // The tool gets its execute bits and its folder goes to the front of PATH, so a search through
    // PATH would find it. The empty answer then comes from the choice of folders alone.
    fs::permissions(bin / "rk-planted-tool", fs::perms::owner_all);
    // Copied into a string before PATH is changed, because the pointer from getenv may stop being
    // valid at the next setenv.
    const std::string oldPath = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin.string() + ":" + oldPath).c_str(), 1);
    rk::access::CRkLinuxAccessSystem sys;
    EXPECT_EQ(sys.FindSystemProgram("rk-planted-tool"), "");
    // A name that climbs out of a folder is refused as well, while a plain sh must give an
    // absolute path.
    EXPECT_EQ(sys.FindSystemProgram("../tmp/x"), "");
    EXPECT_EQ(sys.FindSystemProgram("sh").rfind("/", 0), 0u);
    ::setenv("PATH", oldPath.c_str(), 1);
}

TEST(ManualInstallCommand, RunsAsThreeCommandsWithThePathIntact) {
    TempDir scratch;
    const fs::path bin = scratch.path() / "bin";
    fs::create_directories(bin);
    fs::copy_file(RK_FAKE_SUDO, bin / "sudo");
    const fs::path log = scratch.path() / "sudo.log";
    // The quote, the spaces, the dollar sign and the backticks would each be changed or acted on
    // by a shell if left unquoted. The path must reach install as one unchanged argument.
    const std::string staged = "/tmp/it's a $HOME `x`/70-rkupdater.rules";
    const std::string command = rk::access::ManualInstallCommand(staged);

    const std::string oldPath = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin.string() + ":" + oldPath).c_str(), 1);
    ::setenv("FAKE_SUDO_LOG", log.c_str(), 1);
    const auto r = rk::desktop::RunProcess({"/bin/sh", "-c", command});
    ::setenv("PATH", oldPath.c_str(), 1);
    ASSERT_TRUE(r.Succeeded()) << command;

    const auto commands = ReadCommandLog(log);
    ASSERT_EQ(commands.size(), 3u) << command;
    EXPECT_EQ(commands[0], (std::vector<std::string>{"install", "-m", "0644", staged,
                                                     "/etc/udev/rules.d/70-rkupdater.rules"}));
    EXPECT_EQ(commands[1], (std::vector<std::string>{"udevadm", "control", "--reload"}));
    std::vector<std::string> trigger = {"udevadm"};
    // Built from the same list the product exports, so the text shown to the user and the
    // arguments for the trigger cannot drift apart unnoticed.
    for (const std::string& a : rk::access::TriggerArguments()) {
        trigger.push_back(a);
    }
    EXPECT_EQ(commands[2], trigger);
}

}  // namespace
