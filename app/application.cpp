#include "app/application.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "app/exit_code.h"
#include "config/host_checks.h"
#include "engine/product_setup.h"
#include "platform/system/plain_file.h"
#include "ui/presenter/error_report.h"

namespace rk::app {

namespace {

constexpr int kIdInformation = 4019;
// The device access rules: the offer to install them, the command when they were not, and the
// reconnect hint when udev could not be told.
constexpr int kIdAccessOffer = 3650;
constexpr int kIdAccessManual = 3651;
constexpr int kIdAccessReconnect = 3652;
constexpr int kIdAccessRestart = 3653;
// The recovery form's driver package: the offer to install it, and the warning when it was not.
constexpr int kIdDriverOffer = 3671;
constexpr int kIdDriverFailed = 3672;
// How long a request of a second copy waits for the dialog to come up.
constexpr auto kFrontEndWait = std::chrono::seconds(5);

// The log's entries into a file the host made for it.
class CRkHostLogFile final : public IRkLogFile {
public:
    explicit CRkHostLogFile(std::unique_ptr<IRkHostFile> file) : m_file(std::move(file)) {}
    bool Write(std::string_view entry) override {
        return m_file->Write({reinterpret_cast<const std::uint8_t*>(entry.data()), entry.size()}) ==
               kSysOk;
    }

private:
    std::unique_ptr<IRkHostFile> m_file;
};

}  // namespace

std::string CRkUpdaterApp::InstanceName(const CRkConfigInfo& config) {
    std::string program;
    std::string vendor;
    std::string product;
    config.GetProgramFileName(&program);
    config.GetVendorString(&vendor);
    config.GetProductString(&product);
    return program + vendor + product;
}

CRkUpdaterApp::CRkUpdaterApp(RkAppParts parts) : m_parts(std::move(parts)) {}

CRkUpdaterApp::~CRkUpdaterApp() {
    {
        // A run that stopped at help or a refusal has not set m_ending yet. Holding the mutex
        // keeps a waiter from testing the flag just before the change and then sleeping through
        // the notification.
        const std::lock_guard lock(m_frontMutex);
        m_ending = true;
    }
    m_frontReady.notify_all();
    m_parts.channel.reset();
    // The engine was given plain pointers to the configuration, catalogue and log, so it goes
    // before all three. The catalogue and command line were given the configuration and go before
    // it.
    m_pUpdater.reset();
    m_pLogger.reset();
    m_pCmdLine.reset();
    m_pResource.reset();
    m_pConfig.reset();
    // The hold was made with a reference to the instance lock, so it is released while the lock
    // still exists. Text logged through its callback now is dropped, because Log finds m_pLogger
    // null.
    m_automountHold.reset();
    m_pInstanceLock.reset();
}

void CRkUpdaterApp::InitInstance(std::string_view commandLine) {
    // "silent" from the line as typed, before any step that may show a box (and whatever the
    // parser makes of the rest: it stops at conflicting layout options).
    const CRkCmdLineProcessor raw(commandLine, nullptr);
    m_rawSilent = raw.HasOption("silent");
    // Nobody to answer a question or a password prompt ("autoall" includes "default").
    m_rawUnattended = m_rawSilent || raw.HasOption("default") || raw.HasOption("autoall");
    m_osClass = GetHostOsClass(*m_parts.host);
    CreateObjects();
    if (!CheckHost() || !ReadCommandLine(commandLine) || !TakeInstanceLock() || !OpenLog()) {
        return;
    }
    if (m_pCmdLine->GetHelp()) {
        std::string caption;
        m_pResource->LoadText(kIdInformation, &caption, kTextDisplay);
        m_parts.frontEnd->ShowMessage(kMsgInformation, caption, m_pCmdLine->GetUsageText(), {});
        return;
    }
    if (m_pCmdLine->GetEnglishLog() && m_userLangId != 0x0009) {
        m_pResource->SetLogLanguage(0x0009);
    }
    if (m_parts.holdAutomount) {
        m_automountHold =
            m_parts.holdAutomount(*m_pInstanceLock, [this](std::string_view text) { Log(text); });
    }
    ChooseDialogLayout();

    const CRkGlobals globals(*m_parts.host);
    m_pUpdater->SetMtpSearchEnabled(globals.MtpSearchEnabled());
    m_pUpdater->SetDataAreaFormatter(m_parts.formatter);

    RkDialogSetup setup;
    setup.updater = m_pUpdater.get();
    setup.config = m_pConfig.get();
    setup.cmdLine = m_pCmdLine.get();
    setup.resource = m_pResource.get();
    setup.logger = m_pLogger.get();
    setup.host = m_parts.host;
    setup.layout = m_layout;
    // A run that an unplug or a crash cut short is finished without being asked for.
    setup.autoStart = m_pCmdLine->GetAutoStart() || m_pUpdater->HasUnfinishedRun();
    setup.silent = m_pCmdLine->GetSilent();
    setup.reportError = [this](RkResult code, bool logOnly) { ReportError(code, logOnly); };
    setup.setExitCode = [this](RkResult code) { SetProcessExitCode(code); };
    setup.recoveryDriverReady = [this] { return IsRecoveryDriverReady(); };
    setup.setUpRecoveryDriver = [this] { SetUpRecoveryDriver(); };
    {
        const std::lock_guard lock(m_frontMutex);
        m_dialogShown = true;
    }
    m_frontReady.notify_all();
    m_parts.frontEnd->RunDialog(setup);
    {
        const std::lock_guard lock(m_frontMutex);
        m_ending = true;
    }
    m_frontReady.notify_all();
}

int CRkUpdaterApp::ExitInstance() const {
    return ExitStatusOf(m_exitCode);
}

bool CRkUpdaterApp::CreateObjects() {
    m_pConfig = std::make_unique<CRkConfigInfo>();
    RkLoadProductRecords(rk::ProgramResources(), *m_pConfig);
    m_pUpdater = std::make_unique<CRkUpdater>(m_pConfig.get(), m_parts.host);
    m_userLangId = m_parts.userLangId;
    m_pResource =
        std::make_unique<CRkResource>(m_pConfig.get(), m_parts.stringTables, m_userLangId);
    if (m_parts.systemTexts != nullptr) {
        m_pResource->SetSystemErrorTexts(m_parts.systemTexts);
    }
    m_parts.frontEnd->SetCatalogue(m_pResource.get());
    return true;
}

bool CRkUpdaterApp::CheckHost() {
    if (!IsSupportedHost(m_osClass)) {
        // No log exists yet and the catalogue is not handed down: the box only.
        if (!m_rawSilent) {
            std::string text;
            m_pResource->GetErrorText(RKERR_UNSUPPORTED_OS, &text, kTextDisplay);
            m_parts.frontEnd->ShowMessage(kMsgError, "Error", text, {});
        }
        m_exitCode = StartupExitCode(RKERR_UNSUPPORTED_OS);
        return false;
    }
    m_pConfig->SetResource(m_pResource.get());
    m_pUpdater->SetResource(m_pResource.get());
    m_pResource->SetErrorRecord(&m_pUpdater->GetErrorRecord());
    if (!IsUserAdmin(*m_parts.host)) {
        // The player is attached but out of reach. Without the access rules that is the cause:
        // they are offered here (no log exists yet), and a user who installs them is told to
        // reconnect the player and start again instead of the refusal.
        if (m_parts.accessRules.system != nullptr && !m_rawUnattended &&
            !access::CheckAccessRules(m_parts.accessRules.rules, m_parts.accessRules.dirs)
                 .installed &&
            OfferAccessRules(true)) {
            m_exitCode = StartupExitCode(RKERR_NOT_ADMIN);
            return false;
        }
        ReportError(RKERR_NOT_ADMIN, false);
        m_exitCode = StartupExitCode(RKERR_NOT_ADMIN);
        return false;
    }
    return true;
}

bool CRkUpdaterApp::ReadCommandLine(std::string_view commandLine) {
    m_pCmdLine = std::make_unique<CRkCmdLineProcessor>(commandLine, m_pConfig.get());
    if (const RkResult code = m_pCmdLine->GetErrorCode(); code != RKERR_SUCCESS) {
        ReportError(code, false);
        m_exitCode = StartupExitCode(code);
        return false;
    }
    return true;
}

bool CRkUpdaterApp::TakeInstanceLock() {
    RkSysError error = kSysOk;
    m_pInstanceLock =
        m_parts.lockHost->Session().AcquireInstanceLock(InstanceName(*m_pConfig), error);
    if (m_pInstanceLock) {
        if (m_parts.channel) {
            m_parts.channel->Listen([this] { return OnActivateRequest(); });
        }
        return true;
    }
    RkResult code = RKERR_CREATE_MUTEX;
    if (error == kSysErrExists) {
        if (m_pCmdLine->GetHelp()) {
            // Only the usage: the running copy is left alone and its log untouched.
            std::string caption;
            m_pResource->LoadText(kIdInformation, &caption, kTextDisplay);
            m_parts.frontEnd->ShowMessage(kMsgInformation, caption, m_pCmdLine->GetUsageText(), {});
            return false;
        }
        if (Unattended()) {
            // Nobody would see the running copy come forward, and this run did nothing: a
            // script must not take that for a success.
            Diagnostic("another copy of the program is running; this run did nothing");
            m_exitCode = RKERR_ALREADY_RUNNING;
            return false;
        }
        if (m_parts.channel && m_parts.channel->AskToComeForward()) {
            m_exitCode = StartupExitCode(RKERR_ALREADY_RUNNING);
            return false;
        }
        code = RKERR_ACTIVATE_OTHER_INSTANCE;
    } else if (Unattended()) {
        // No box is seen, and the reason is the machine's (the lock's folder is not the
        // user's own, say): one line says which.
        Diagnostic(std::string("the single-instance lock cannot be taken: ") +
                   std::strerror(static_cast<int>(error)) + "; nothing was done");
    }
    // No log of ours exists: the running copy's log is not ours to write.
    ReportError(code, false);
    m_exitCode = StartupExitCode(code);
    return false;
}

bool CRkUpdaterApp::Unattended() const {
    return m_pCmdLine->GetSilent() || m_parts.scripted ||
           (m_pCmdLine->GetAutoStart() && m_pCmdLine->GetAutoQuit() && m_pCmdLine->GetDefault());
}

void CRkUpdaterApp::Diagnostic(std::string_view line) {
    if (m_parts.diagnostic) {
        m_parts.diagnostic(line);
        return;
    }
    std::fprintf(stderr, "rkupdater: %.*s\n", static_cast<int>(line.size()), line.data());
}

bool CRkUpdaterApp::OpenLog() {
    IRkHost* host = m_parts.host;
    const CRkLogger::Opener open = [host](const std::string& path, std::uint32_t& systemError) {
        std::unique_ptr<IRkHostFile> file;
        systemError = host->Files().CreateHostFile(path, file);
        return file ? std::make_unique<CRkHostLogFile>(std::move(file)) : nullptr;
    };
    m_pLogger =
        std::make_unique<CRkLogger>(m_pCmdLine->GetLogFileName(), m_pCmdLine->GetLog(), open);
    if (m_pLogger->IsEnabled() && m_pLogger->GetErrorCode() != RKERR_SUCCESS) {
        // A run asked to keep a log keeps one or does nothing: a script that reads the log
        // afterwards must not find another file, or none, after a "success".
        Diagnostic("the log file " + m_pLogger->GetFileName() + " " +
                   RkPlainFileErrorText(m_pLogger->GetSystemError()) + "; nothing was done");
        m_exitCode = RKERR_FW_FILE_OPEN;
        m_pLogger.reset();
        return false;
    }
    m_pUpdater->SetLogger(m_pLogger.get());
    std::string title;
    std::string version;
    m_pConfig->GetProductTitle(m_userLangId, &title);
    m_pResource->GetProgramVersion(&version);
    m_pLogger->Log(title + ", Version: " + version);
    m_pLogger->Log(m_pConfig->GetDumpText());
    return true;
}

void CRkUpdaterApp::ChooseDialogLayout() {
    int layout = m_pConfig->GetDefaultDialogLayout();
    // A record value that names no layout is not taken.
    if (m_parts.recordLayout >= 1 && m_parts.recordLayout <= 3) {
        layout = static_cast<int>(m_parts.recordLayout);
    }
    if (m_pCmdLine->GetLayoutMin()) {
        layout = 1;
    }
    if (m_pCmdLine->GetLayoutStd()) {
        layout = 2;
    }
    if (m_pCmdLine->GetLayoutAdv()) {
        layout = 3;
    }
    m_layout = RkDialogLayoutFromNumber(layout);
}

bool CRkUpdaterApp::OnActivateRequest() {
    std::unique_lock lock(m_frontMutex);
    // The predicate is tested before sleeping and after each wake-up, so a request made while the
    // dialog runs goes straight on. A timeout leaves m_dialogShown false and is answered false
    // below.
    m_frontReady.wait_for(lock, kFrontEndWait, [this] { return m_dialogShown || m_ending; });
    if (!m_dialogShown || m_ending) {
        return false;
    }
    // Released before calling the front end, so that a slow BringToFront does not block
    // InitInstance when it needs the mutex to set m_ending.
    lock.unlock();
    return m_parts.frontEnd->BringToFront();
}

// Text is dropped while there is no log, as when CheckHost offers the access rules before OpenLog
// has run.
void CRkUpdaterApp::Log(std::string_view text) {
    if (m_pLogger) {
        m_pLogger->Log(text);
    }
}

std::string CRkUpdaterApp::Text(int id) const {
    std::string text;
    m_pResource->LoadText(id, &text, kTextDisplay);
    return text;
}

bool CRkUpdaterApp::IsRecoveryDriverReady() {
    if (m_parts.recoveryDriver.isStaged) {
        const bool staged = m_parts.recoveryDriver.isStaged();
        Log(access::AccessRulesLogLine(staged));
        return staged;
    }
    const RkAccessRulesParts& parts = m_parts.accessRules;
    if (parts.system == nullptr) {
        return true;
    }
    const access::RkAccessRulesCheck check = access::CheckAccessRules(parts.rules, parts.dirs);
    Log(access::AccessRulesLogLine(check.installed));
    if (!check.installed && !check.foundPath.empty()) {
        Log("  " + check.foundPath + " is not this program's, and it hides any later copy.");
    }
    return check.installed;
}

void CRkUpdaterApp::SetUpRecoveryDriver() {
    if (m_parts.recoveryDriver.stage) {
        OfferRecoveryDriver();
        return;
    }
    if (m_parts.accessRules.system == nullptr) {
        return;
    }
    if (m_rawUnattended) {
        Log("The access rules are not offered in an unattended run.");
        return;
    }
    OfferAccessRules(false);
}

bool CRkUpdaterApp::OfferAccessRules(bool startingOver) {
    const RkAccessRulesParts& parts = m_parts.accessRules;
    if (!m_parts.frontEnd->AskYesNo(Text(kIdAccessOffer), {})) {
        Log("The user declined to install the access rules.");
        return false;
    }
    const access::RkAccessInstallOutcome outcome =
        access::InstallAccessRules(*parts.system, parts.rules, parts.install);
    switch (outcome.result) {
        case access::RkAccessInstallResult::kInstalled:
        case access::RkAccessInstallResult::kInstalledNotAdded:
            if (outcome.result == access::RkAccessInstallResult::kInstalled) {
                Log("The access rules were installed.");
            } else {
                Log("The access rules were installed, but udev was not told: " + outcome.detail);
            }
            // Starting over, the refused start needs a new one; in the dialog, udev re-checked
            // the present devices unless it could not be told.
            if (startingOver) {
                m_parts.frontEnd->ShowMessage(kMsgInformation, Text(kIdInformation),
                                              Text(kIdAccessRestart), {});
            } else if (outcome.result == access::RkAccessInstallResult::kInstalledNotAdded) {
                m_parts.frontEnd->ShowMessage(kMsgInformation, Text(kIdInformation),
                                              Text(kIdAccessReconnect), {});
            }
            return true;
        case access::RkAccessInstallResult::kNoPrivilegeTool:
        case access::RkAccessInstallResult::kRefused:
        case access::RkAccessInstallResult::kFailed:
            break;
    }
    Log("The access rules were not installed: " + outcome.detail);
    Log("  To install them: " + outcome.manualCommand);
    m_parts.frontEnd->ShowMessage(kMsgWarning, "Warning", Text(kIdAccessManual),
                                  outcome.manualCommand);
    return false;
}

// Asked once per start, never in an unattended run: staging a driver package is the user's
// decision, and the system may show a question of its own about the package's publisher.
void CRkUpdaterApp::OfferRecoveryDriver() {
    if (m_rawUnattended) {
        Log("The recovery driver is not offered in an unattended run.");
        return;
    }
    if (!m_parts.frontEnd->AskYesNo(Text(kIdDriverOffer), {})) {
        Log("The user declined to install the recovery driver.");
        return;
    }
    const std::string failure = m_parts.recoveryDriver.stage();
    if (failure.empty()) {
        Log("The recovery driver package was staged with the system.");
        return;
    }
    Log("The recovery driver was not installed: " + failure);
    m_parts.frontEnd->ShowMessage(kMsgWarning, "Warning", Text(kIdDriverFailed), failure);
}

void CRkUpdaterApp::ReportError(RkResult code, bool logOnly) {
    RkErrorReportContext context;
    context.logOnly = logOnly;
    context.silent = m_rawSilent || (m_pCmdLine && m_pCmdLine->GetSilent());
    context.logExists = m_pLogger != nullptr;
    CRkConfigInfo* config = m_pConfig.get();
    const RkDriveFileLookup driveFile = [config](std::uint8_t index, std::string* out) {
        return config->GetDriveFileName(index, out);
    };
    const RkErrorReport report =
        RkPlanErrorReport(code, context, *m_pResource, m_pUpdater->GetErrorRecord(), driveFile);
    if (report.showBox) {
        const bool warning = report.kind == kMsgWarning;
        m_parts.frontEnd->ShowMessage(warning ? kMsgWarning : kMsgError,
                                      warning ? "Warning" : "Error", report.shown.text,
                                      report.shown.details);
    }
    if (report.writeLog && m_pLogger) {
        m_pLogger->Log(report.logEntry);
    }
}

}  // namespace rk::app
