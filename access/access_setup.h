// Whether the program's access rules are in force, and installing them through the system's
// privilege prompt. Only the rules bound into the program are ever installed: they are written
// to a fresh private directory (never to a fixed or guessable name, never read back from the
// current directory), handed to `install` under pkexec by argument vector, and the directory
// is removed afterwards. Nothing else runs as root, and the program itself never does.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rk::access {

// udev's rules directories, the one that wins first: a file in /etc replaces one of the same
// name in /run, which replaces one in /usr/local/lib and /usr/lib.
std::vector<std::string> DefaultRulesDirs();

// Where rkupdater installs the rules: the administrator's directory, above a packaged copy.
inline constexpr std::string_view kSystemRulesDir = "/etc/udev/rules.d";

struct RkAccessRulesCheck {
    bool installed = false;
    std::string foundPath;  // the copy udev uses, "" when there is none
};

// Installed when the copy of kRulesFileName that udev uses (the first of `dirs` that has one)
// holds exactly `rules`. A different copy there (edited, older, a mask) hides every later one.
RkAccessRulesCheck CheckAccessRules(std::string_view rules, std::span<const std::string> dirs);

// The log line of the check, in the system's own words.
std::string AccessRulesLogLine(bool installed);

// What installing needs of the system; tests give their own.
struct RkRunResult {
    int spawnError = 0;   // errno when the program could not be started
    int exitStatus = -1;  // its exit status otherwise
};

class IRkAccessSystem {
public:
    virtual ~IRkAccessSystem() = default;
    // A new directory that only this user can enter, under $TMPDIR or /tmp; returns an errno.
    virtual int MakePrivateDirectory(std::string& path) = 0;
    // A new file (never an existing one, never through a symbolic link), mode 0644; an errno.
    virtual int WriteNewFile(const std::string& path, std::string_view content) = 0;
    virtual void RemoveFile(const std::string& path) = 0;
    virtual void RemoveDirectory(const std::string& path) = 0;
    // The program's path in the system's own directories (never the user's PATH), or "".
    virtual std::string FindSystemProgram(std::string_view name) = 0;
    virtual RkRunResult Run(const std::vector<std::string>& argv) = 0;
};

enum class RkAccessInstallResult {
    kInstalled,          // installed, udev reloaded and the present devices re-checked
    kInstalledNotAdded,  // installed, but udev was not told: they apply from the next plug-in
    kNoPrivilegeTool,    // no pkexec on this system
    kRefused,            // the prompt was dismissed or the user may not administer
    kFailed,             // staging or installing failed
};

struct RkAccessInstallOutcome {
    RkAccessInstallResult result = RkAccessInstallResult::kFailed;
    std::string detail;  // for the log: which step failed and how
    // When the rules are not installed: the one command line the user can run instead, and the
    // copy of the rules it names (kept in its private directory for that purpose).
    std::string manualCommand;
    std::string keptCopy;
};

struct RkAccessInstallOptions {
    std::string targetDir = std::string(kSystemRulesDir);
};

RkAccessInstallOutcome InstallAccessRules(IRkAccessSystem& system, std::string_view rules,
                                          const RkAccessInstallOptions& options = {});

// The command line for a user who installs `rulesFile` by hand (sudo, single-quoted path).
std::string ManualInstallCommand(std::string_view rulesFile,
                                 std::string_view targetDir = kSystemRulesDir);

// The `udevadm trigger` arguments that re-check the player's present devices.
std::vector<std::string> TriggerArguments();

}  // namespace rk::access
