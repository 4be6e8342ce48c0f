/*
 * Finds the copy of the rules file that udev would use, compares it with the program's own text,
 * and installs that text through pkexec. InstallAccessRules stages the rules in a private
 * directory, copies them to the target, then has udev reload and re-check the present devices. Up
 * to the copy, a failure after staging keeps the staged file and gives the user a command that
 * names it; after the copy, a failure only lowers the result to kInstalledNotAdded.
 */
#include "access/access_setup.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "access/access_rules.h"

namespace rk::access {
namespace {

// Far above any rules file of ours; a larger file is not ours.
constexpr std::size_t kRulesReadLimit = 64 * 1024;

// pkexec's own exit statuses: the user dismissed the prompt or may not administer (126), or
// authentication failed (127).
constexpr int kPkexecNotAuthorized = 126;
constexpr int kPkexecAuthFailed = 127;

// Only kMissing lets the search go on to the next directory; the other two end it.
enum class ReadState { kMissing, kRead, kUnreadable };

// Replaces text with the file's content, which is meaningful only when the result is kRead. An
// empty file counts as read.
ReadState ReadBounded(const std::string& path, std::string& text) {
    // Present is what udev sees: any entry of the name, a dangling link or one we may not read
    // included (such a file still hides the later directories).
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
        return ReadState::kMissing;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return ReadState::kUnreadable;
    }
    text.clear();
    char buffer[4096];
    // The last, short block sets the stream's fail state but still delivers bytes, so gcount is
    // asked too: 5000 bytes arrive as 4096, then 904, and the next read yields 0 and ends the
    // loop.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
        // Checked after each block, so memory stays within the limit plus one buffer; a file of
        // exactly 65536 bytes still passes.
        if (text.size() > kRulesReadLimit) {
            return ReadState::kUnreadable;
        }
    }
    // Reaching the end sets eof and fail but not bad, so bad alone marks a real read error.
    return in.bad() ? ReadState::kUnreadable : ReadState::kRead;
}

std::string JoinPath(std::string_view dir, std::string_view name) {
    std::string path(dir);
    if (path.empty() || path.back() != '/') {
        path += '/';
    }
    path += name;
    return path;
}

// Inside single quotes a shell treats only the quote itself as special, so each one closes the
// string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
std::string ShellQuote(std::string_view text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += '\'';
    return quoted;
}

// The exit status means something only when the program was started, so spawnError is looked at
// first.
std::string DescribeRun(std::string_view what, const RkRunResult& r) {
    if (r.spawnError != 0) {
        return std::string(what) + " could not be started (error " + std::to_string(r.spawnError) +
               ")";
    }
    return std::string(what) + " ended with status " + std::to_string(r.exitStatus);
}

}  // namespace

std::vector<std::string> DefaultRulesDirs() {
    return {"/etc/udev/rules.d", "/run/udev/rules.d", "/usr/local/lib/udev/rules.d",
            "/usr/lib/udev/rules.d", "/lib/udev/rules.d"};
}

// The first directory with an entry decides, even if a later one holds the right text. foundPath
// is set for a wrong or unreadable copy too, so that a caller can name the file in the way.
RkAccessRulesCheck CheckAccessRules(std::string_view rules, std::span<const std::string> dirs) {
    RkAccessRulesCheck check;
    for (const std::string& dir : dirs) {
        const std::string path = JoinPath(dir, kRulesFileName);
        std::string text;
        const ReadState state = ReadBounded(path, text);
        if (state == ReadState::kMissing) {
            continue;
        }
        check.foundPath = path;
        check.installed = state == ReadState::kRead && text == rules;
        return check;
    }
    return check;
}

std::string AccessRulesLogLine(bool installed) {
    return std::string("The Player Recovery Device Class drivers are ") +
           (installed ? " " : "NOT ") + "installed.";
}

// The change action runs the rules again for devices already plugged in. The subsystems are those
// that ComposeAccessRules writes rules for; one added there is needed here as well.
std::vector<std::string> TriggerArguments() {
    return {"trigger",
            "--action=change",
            "--subsystem-match=usb",
            "--subsystem-match=hidraw",
            "--subsystem-match=scsi_generic",
            "--subsystem-match=block"};
}

// The steps are joined by &&, so udev is reloaded only after a successful copy and triggered only
// after a successful reload.
std::string ManualInstallCommand(std::string_view rulesFile, std::string_view targetDir) {
    std::string command = "sudo install -m 0644 " + ShellQuote(rulesFile) + " " +
                          ShellQuote(JoinPath(targetDir, kRulesFileName)) +
                          " && sudo udevadm control --reload && sudo udevadm";
    // These arguments go in unquoted, so they must stay free of spaces and shell characters.
    for (const std::string& arg : TriggerArguments()) {
        command += " " + arg;
    }
    return command;
}

// The result starts as kFailed, so the early returns fill in only the detail.
RkAccessInstallOutcome InstallAccessRules(IRkAccessSystem& system, std::string_view rules,
                                          const RkAccessInstallOptions& options) {
    RkAccessInstallOutcome outcome;
    std::string dir;
    if (const int error = system.MakePrivateDirectory(dir); error != 0) {
        outcome.detail = "no private directory for the rules (error " + std::to_string(error) + ")";
        return outcome;
    }
    const std::string staged = JoinPath(dir, kRulesFileName);
    if (const int error = system.WriteNewFile(staged, rules); error != 0) {
        // A failed write may leave part of the file, and the directory can be removed only once it
        // is empty.
        system.RemoveFile(staged);
        system.RemoveDirectory(dir);
        outcome.detail = "the rules could not be written (error " + std::to_string(error) + ")";
        return outcome;
    }
    // Leaves the staged file and its directory in place, because the manual command reads from
    // them.
    auto keepForUser = [&](RkAccessInstallResult result, std::string detail) {
        outcome.result = result;
        outcome.detail = std::move(detail);
        outcome.keptCopy = staged;
        outcome.manualCommand = ManualInstallCommand(staged, options.targetDir);
        return outcome;
    };
    auto cleanUp = [&] {
        system.RemoveFile(staged);
        system.RemoveDirectory(dir);
    };

    const std::string pkexec = system.FindSystemProgram("pkexec");
    if (pkexec.empty()) {
        return keepForUser(RkAccessInstallResult::kNoPrivilegeTool, "pkexec is not installed");
    }
    // Both tools are looked up before anything runs, so a missing udevadm is found before the user
    // is asked for a password.
    const std::string install = system.FindSystemProgram("install");
    const std::string udevadm = system.FindSystemProgram("udevadm");
    if (install.empty() || udevadm.empty()) {
        return keepForUser(RkAccessInstallResult::kFailed,
                           install.empty() ? "install is missing" : "udevadm is missing");
    }

    // The paths are separate arguments and pass through no shell, so they are not quoted here as
    // they are in the manual command.
    const RkRunResult copied = system.Run(
        {pkexec, install, "-m", "0644", staged, JoinPath(options.targetDir, kRulesFileName)});
    if (copied.spawnError != 0 || copied.exitStatus != 0) {
        // Statuses 126 and 127 count as a refusal only if pkexec was started; another nonzero
        // status, such as 1 from install, is a failure.
        const bool refused = copied.spawnError == 0 && (copied.exitStatus == kPkexecNotAuthorized ||
                                                        copied.exitStatus == kPkexecAuthFailed);
        return keepForUser(
            refused ? RkAccessInstallResult::kRefused : RkAccessInstallResult::kFailed,
            DescribeRun("pkexec install", copied));
    }
    // The target now has its own copy. Cleaning up here also covers the early returns below.
    cleanUp();

    // Reloading comes before the trigger, so that the repeated events are judged by the new rules.
    // A prompt refused at this point gives kInstalledNotAdded, not kRefused.
    const RkRunResult reloaded = system.Run({pkexec, udevadm, "control", "--reload"});
    if (reloaded.spawnError != 0 || reloaded.exitStatus != 0) {
        outcome.result = RkAccessInstallResult::kInstalledNotAdded;
        outcome.detail = DescribeRun("pkexec udevadm control --reload", reloaded);
        return outcome;
    }
    std::vector<std::string> trigger = {pkexec, udevadm};
    // The temporary vector lives until the loop ends, so its strings can be moved out.
    for (std::string& arg : TriggerArguments()) {
        trigger.push_back(std::move(arg));
    }
    const RkRunResult triggered = system.Run(trigger);
    if (triggered.spawnError != 0 || triggered.exitStatus != 0) {
        outcome.result = RkAccessInstallResult::kInstalledNotAdded;
        outcome.detail = DescribeRun("pkexec udevadm trigger", triggered);
        return outcome;
    }
    outcome.result = RkAccessInstallResult::kInstalled;
    return outcome;
}

}  // namespace rk::access
