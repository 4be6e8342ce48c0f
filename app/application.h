// The application object: it owns the long-lived objects (configuration, engine, catalogue,
// command line, log) for the life of the process, runs the startup checks in their fixed
// order, keeps the program to one running copy, runs the main dialog through the front end
// and tears everything down in reverse. It also carries the error report and the process exit
// code, which the startup steps and the dialog use.
//
// Startup order (a step that ends the program leaves its code as the exit code; see
// exit_code.h):
//   "silent" is read from the raw command line first, so no refusal below shows a box under it;
//   host class; configuration and engine; user language and catalogue; unsupported host (-27);
//   catalogue handed down; access to the player (-58, after offering the access rules when they
//   are what is missing); command line (-3); the single-instance lock (-64: the running copy
//   is asked to come forward, -52 when it cannot be reached, -51 when there is no lock; in an
//   unattended run a second copy only says so on standard error and ends with -64, since
//   nobody would see the first one come forward) — taken before the log, so a second copy
//   never truncates the running copy's log; the log (-11 when its file cannot be had: the run
//   ends before any work, saying why on standard error), the version line and the drive-table
//   dump; help; English logging; the instance channel and the automount hold; the layout; the
//   dialog, modal or auto-start.
// The dialog's OnInitDialog comes back for the device access rules: their check (one log line)
// and, when they are not in force, the offer to install them (IsRecoveryDriverReady,
// SetUpRecoveryDriver).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "access/access_setup.h"
#include "app/instance_channel.h"
#include "config/cmd_line.h"
#include "config/config_info.h"
#include "engine/data_area_formatter.h"
#include "engine/updater.h"
#include "framework/logger.h"
#include "framework/resource.h"
#include "platform/host.h"
#include "ui/presenter/front_end.h"

namespace rk::app {

// The device access rules: where they are looked for, the program's own text, and how they are
// installed. `system` null: the machine needs none (a virtual player), so the check answers
// "ready" and logs nothing.
struct RkAccessRulesParts {
    access::IRkAccessSystem* system = nullptr;
    std::vector<std::string>
        dirs;  // udev's rules directories, the first one that has the file wins
    std::string rules;
    access::RkAccessInstallOptions install;
};

// The recovery form's driver package, where the system needs one of the program's (Windows):
// `isStaged` tells whether the system holds it, `stage` hands it to the system and answers ""
// or why it could not (for the log and the warning's details). Null: no package is needed.
struct RkRecoveryDriverParts {
    std::function<bool()> isStaged;
    std::function<std::string()> stage;
};

struct RkAppParts {
    IRkHost* host = nullptr;      // the machine the player is on
    IRkHost* lockHost = nullptr;  // where the single-instance lock lives (the user's session)
    IRkFrontEnd* frontEnd = nullptr;
    // How a second copy reaches the running one; null: it cannot (a second copy reports -52).
    // Owned by the application, which stops it first at teardown.
    std::unique_ptr<IRkInstanceChannel> channel;
    std::span<const RkStringTable> stringTables;
    // Describes the host's error values in the texts; not owned; null: the errno texts.
    IRkSystemErrorTexts* systemTexts = nullptr;
    // The user's interface language (0x0409 when unknown).
    std::uint16_t userLangId = 0x0409;
    // The formatter of the player's data area; not owned, may be null.
    IRkDataAreaFormatter* formatter = nullptr;
    // The layout the product's records ask for (record 156); 0: the configuration's default.
    std::uint32_t recordLayout = 0;
    // Called with the instance lock held, before the dialog: the desktop's automount hold
    // (the Linux form of autoplay suppression). The returned object lives until teardown.
    std::function<std::shared_ptr<void>(const IRkHostToken& lock,
                                        std::function<void(std::string_view)> log)>
        holdAutomount;
    RkAccessRulesParts accessRules;
    RkRecoveryDriverParts recoveryDriver;
    // The front end is read by a program (--json), not watched by a person.
    bool scripted = false;
    // Where a refusal that must be seen even when nothing is shown goes, one line at a time
    // (standard error); null: standard error itself.
    std::function<void(std::string_view line)> diagnostic;
};

class CRkUpdaterApp {
public:
    // The name of the single-instance lock: program file name, vendor and product strings.
    static std::string InstanceName(const CRkConfigInfo& config);

    explicit CRkUpdaterApp(RkAppParts parts);
    // Tears down in the fixed order: the instance channel (no request can reach a half-gone
    // application), engine, log, command line, catalogue, configuration, the automount hold,
    // and last the instance lock.
    ~CRkUpdaterApp();
    CRkUpdaterApp(const CRkUpdaterApp&) = delete;
    CRkUpdaterApp& operator=(const CRkUpdaterApp&) = delete;

    // The whole life of the program for the command-line text (everything after the program
    // name). Returns when the dialog has ended or a startup step has ended the program.
    void InitInstance(std::string_view commandLine);
    // The process exit status: the exit code modulo 256.
    int ExitInstance() const;

    // The error report: the message and details of `code` in a message box (unless silent,
    // `logOnly`, or a code that shows none) and in the log (once there is one).
    void ReportError(RkResult code, bool logOnly);
    void SetProcessExitCode(RkResult code) { m_exitCode = code; }
    RkResult GetProcessExitCode() const { return m_exitCode; }

    CRkResource* GetResource() const { return m_pResource.get(); }
    CRkCmdLineProcessor* GetCmdLine() const { return m_pCmdLine.get(); }
    CRkBaseToLogger* GetLogger() const { return m_pLogger.get(); }
    // The device access rules at OnInitDialog: the check writes the line "The Player Recovery
    // Device Class drivers are [NOT ]installed."; the set-up asks the user (never under "silent"
    // or "default", where nobody is there to answer a password prompt) and installs them
    // through the system's privilege prompt, or shows the one command that does it. A startup
    // refused for want of access to an attached player (-58) makes the same offer first.
    // Where the recovery form needs a driver package instead, the check is whether the system
    // holds it (the same line), and the set-up asks once and stages it; a staging refused is a
    // warning with the system's reason.
    bool IsRecoveryDriverReady();
    void SetUpRecoveryDriver();

    CRkUpdater* GetUpdater() const { return m_pUpdater.get(); }
    std::uint16_t GetUserLangId() const { return m_userLangId; }
    RkDialogLayout GetDialogLayout() const { return m_layout; }

private:
    // The startup steps; each returns false when the program ends there.
    bool CreateObjects();
    bool CheckHost();
    bool ReadCommandLine(std::string_view commandLine);
    bool TakeInstanceLock();
    // False when the log was asked for and its file cannot be had: the run ends there.
    bool OpenLog();
    // Nobody watches this run: silent, scripted, or starting, answering and ending by itself.
    bool Unattended() const;
    void Diagnostic(std::string_view line);
    void ChooseDialogLayout();
    bool OnActivateRequest();
    // Asks whether to install the access rules and installs them; true when they were
    // installed. `startingOver`: asked at a refused start, which the user repeats after
    // reconnecting the player.
    bool OfferAccessRules(bool startingOver);
    void OfferRecoveryDriver();
    void Log(std::string_view text);
    std::string Text(int id) const;

    RkAppParts m_parts;
    bool m_rawSilent = false;
    bool m_rawUnattended = false;
    HostOsClass m_osClass = HostOsClass::kOsUnsupported;
    std::uint16_t m_userLangId = 0;
    RkDialogLayout m_layout = RkDialogLayout::kMinimal;
    RkResult m_exitCode = RKERR_SUCCESS;

    // Owned; destroyed in the order the destructor gives.
    std::unique_ptr<CRkConfigInfo> m_pConfig;
    std::unique_ptr<CRkUpdater> m_pUpdater;
    std::unique_ptr<CRkResource> m_pResource;
    std::unique_ptr<CRkCmdLineProcessor> m_pCmdLine;
    std::unique_ptr<CRkLogger> m_pLogger;
    std::unique_ptr<IRkHostToken> m_pInstanceLock;
    std::shared_ptr<void> m_automountHold;

    // The front end can be brought forward once its dialog runs; a request before that waits.
    std::mutex m_frontMutex;
    std::condition_variable m_frontReady;
    bool m_dialogShown = false;
    bool m_ending = false;
};

}  // namespace rk::app
