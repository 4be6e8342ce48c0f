// Doubles for the main dialog's tests: a view that records every call and holds the controls'
// state, an engine whose results the test scripts, an owner that records reports, a details
// display that records its calls; and a rig that wires a dialog to them on a virtual clock.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "config/cmd_line.h"
#include "config/config_info.h"
#include "framework/resource.h"
#include "platform/sim/sim_clock.h"
#include "tests/support/fakes.h"
#include "ui/presenter/dialog_assembly.h"
#include "ui/presenter/dialog_view_state.h"
#include "ui/presenter/updater_dlg.h"

// A test name made of the case's words.
std::string RkTestName(std::string_view words);

struct RkBar {
    int lower = 0;
    int upper = 100;
    int pos = 0;
    int steps = 0;  // StepBar calls
};

struct RkAskedBox {
    int kind;
    std::string text;
};

class CRkRecordingView : public IRkDialogView {
public:
    void SetText(int id, std::string_view text) override;
    void Enable(int id, bool enabled) override;
    bool IsEnabled(int id) override;
    void Show(int id, bool shown) override;
    void SetCheck(int id, bool checked) override;
    bool IsChecked(int id) override;
    void SetBarRange(int id, int lower, int upper) override;
    void SetBarPos(int id, int pos) override;
    void StepBar(int id) override;
    void FillBar(int id) override;
    void ClearList(int id) override;
    void AddListEntry(int id, std::string_view text, int data) override;
    void SelectListEntry(int id, int index) override;
    int GetSelectedData(int id) override;
    void SetCaption(std::string_view text) override;
    void SetWaitCursor(bool on) override;
    void SetWarningBlink(bool on) override;
    int ShowMessageBox(int kind, std::string_view text, std::string_view details) override;
    void PumpMessages() override {}
    void EndDialog(RkDialogEnd how) override;

    // Answers for the next boxes, in order; a box beyond them is answered Yes.
    void Answer(std::initializer_list<int> answers);
    // What the user does: ticks or clears a check box (the view's state only).
    void Click(int id, bool checked) { SetCheck(id, checked); }

    std::string Text(int id) const;
    bool Enabled(int id) const;  // controls start enabled
    bool Shown(int id) const;    // controls start shown
    bool Checked(int id) const;
    bool Blinking() const;
    RkBar Bar(int id) const;
    std::vector<std::pair<std::string, int>> List(int id) const;
    std::vector<RkAskedBox> Boxes() const;
    std::optional<RkDialogEnd> Ended() const;
    // Every control id addressed so far.
    std::set<int> Touched() const;
    // Number of state changes so far (text, enable, show, check, bars).
    std::size_t Changes() const;

private:
    void Touch(int id);
    mutable std::mutex m_mutex;
    // The states the dialog asks back, kept as a window keeps them.
    CRkDialogViewState m_state;
    std::map<int, std::string> m_texts;
    std::map<int, bool> m_shown;
    std::map<int, int> m_steps;
    std::map<int, std::vector<std::pair<std::string, int>>> m_lists;
    std::deque<int> m_answers;
    std::vector<RkAskedBox> m_boxes;
    std::set<int> m_touched;
    std::size_t m_changes = 0;
};

// The engine's two ports as the dialog sees them, with scripted results. Every call is recorded
// ("init 0", "init 1", "update 0x01CF", "before", "after", "reset chip", "reset updater", "close",
// "delete SETTINGS.DAT on E", "record -59/13").
class CRkScriptedEngine : public IRkRunPort, public IRkDetailsPort {
public:
    RkEnginePorts Ports() { return {this, this}; }

    // The idle search's and the run search's outcome.
    RkDeviceMode idleMode = RkDeviceMode::kModeHostlink;
    RkResult idleResult = RKERR_SUCCESS;
    RkDeviceMode runMode = RkDeviceMode::kModeHostlink;
    RkResult runResult = RKERR_SUCCESS;
    // Called at the start of every InitializeDeviceInterface (on the calling thread).
    std::function<void(bool duringRun)> onInit;
    // Called inside Update.
    std::function<void()> onUpdate;

    bool corrupt = false;
    bool reallocNeeded = false;
    RkResult reallocResult = RKERR_SUCCESS;
    RkResult firmwareResult = RKERR_SUCCESS;
    std::uint8_t major = 5;
    std::uint8_t minor = 0;
    std::uint8_t minorAfterReset = 1;
    std::uint16_t features = 0;
    std::uint16_t letter = 'E';
    std::uint16_t chipId = 0x3700;
    RkResult beforeResult = RKERR_SUCCESS;
    std::deque<RkResult> updateResults;  // one per Update; 0 when used up
    RkResult resetUpdaterResult = RKERR_SUCCESS;
    RkResult resetChipResult = RKERR_SUCCESS;
    // Run searches after ResetToUpdater until the player shows up in updater form; -1 never.
    int pollsToUpdater = 1;
    bool settingsFileExists = false;
    rk::RkSysError deleteError = 0;  // without the file: the root's listing fails with it

    // The details display's reads.
    RkResult versionsResult = RKERR_SUCCESS;
    CRkVersionInfo current{1, 0, 0};
    CRkVersionInfo upgrade{2, 4, 117};
    RkResult boundResult = RKERR_SUCCESS;
    CRkVersionInfo bound{2, 3, 0};
    RkResult romResult = RKERR_SUCCESS;
    std::uint16_t romRevision = 0xA2;
    std::uint32_t externalRamMb = 8;
    RkResult virtualRamResult = RKERR_NOT_SUPPORTED;
    std::vector<std::uint8_t> serial{0x0A, 0xB1};
    RkResult mediaTypeResult = RKERR_SUCCESS;
    std::uint8_t mediaType = 0;  // NAND
    // The NAND reads in order (chip selects, maker, id, capacity, page size); the first that
    // fails is `nandFailsAt` (-1: none fails).
    int nandFailsAt = -1;
    std::uint32_t chipSelects = 2;
    std::uint8_t nandMaker = 0xEC;
    std::uint64_t nandId = 0xEC'D5'14'B6'74'00'00'00;  // third byte 0x14: MLC<2>
    std::uint64_t mediaCapacity = 512ull << 20;
    std::uint32_t pageSize = 4096;
    RkResult dataDriveResult = RKERR_SUCCESS;
    CRkUpdater::DataDriveInfo dataDrive{'E', "E:", "FAT32", 0x000F'0000, 512};
    // The host's volumes by letter; a letter not here cannot be queried.
    std::map<char, rk::RkVolumeInfo> volumes;
    RkResult findMscResult = RKERR_SUCCESS;

    RkResult GetVersions(CRkVersionInfo* cur, CRkVersionInfo* upg) override;
    RkResult GetUpgradeProductVersion(CRkVersionInfo* out) override;
    RkResult GetRomRevision(std::uint16_t* out) const override;
    RkResult GetDeviceProperty(std::uint8_t property, std::uint32_t* out) override;
    RkResult ReadChipSerialNumber(std::vector<std::uint8_t>* out) override;
    RkResult GetComponentVersionLists(std::unique_ptr<CRkVersionInfoPtrArray>* cur,
                                      std::unique_ptr<CRkVersionInfoPtrArray>* upg) override;
    RkResult CollectUpgradeVersions(CRkVersionInfo* product,
                                    std::unique_ptr<CRkVersionInfoPtrArray>* list) override;
    RkResult GetMediaType(std::uint8_t* out) override;
    RkResult GetChipSelectCount(std::uint32_t* out) override;
    RkResult GetNandManufacturerId(std::uint32_t* out) override;
    RkResult GetNandId(std::uint64_t* out) override;
    RkResult GetMediaCapacity(std::uint64_t* out) override;
    RkResult GetMediaPageSize(std::uint32_t* out) override;
    RkResult GetDataDriveInfo(std::uint32_t index, CRkUpdater::DataDriveInfo* out) override;
    rk::RkSysError QueryVolume(char drive, rk::RkVolumeInfo* out) override;
    // Recorded as "find msc" and "invalidate".
    RkResult FindMscDevice() override;
    void InvalidateDeviceInfo() override;
    // Called inside FindMscDevice (on the calling thread).
    std::function<void()> onFindMsc;

    void AttachDialog(CRkProgress* progress, rk::IRkSignal* quit) override {
        m_progress = progress;
        m_quit = quit;
    }
    void SetLanguage(std::uint16_t langId) override;
    RkResult InitializeDeviceInterface(bool duringRun) override;
    void CloseDevice() override;
    RkDeviceMode GetMode() const override;
    RkResult ResetToUpdater() override;
    std::uint16_t GetDriveLetter() const override { return letter; }
    RkResult GetChipId(std::uint16_t* out) const override {
        *out = chipId;
        return RKERR_SUCCESS;
    }
    void GetProtocolVersion(std::uint8_t* maj, std::uint8_t* min) const override;
    RkResult QueryLicenseStoreCorrupt(bool* out) override;
    RkResult QueryReallocationNeeded(bool* needed) override;
    RkResult CheckFirmwareComponents() override { return firmwareResult; }
    std::uint16_t GetDeviceFeatures() const override { return features; }
    // What keeping the data area's files takes; recorded as "survey", and the choice the run
    // then made as "keep 1" / "keep 0".
    RkDataAreaSurvey survey;
    RkResult SurveyDataArea(RkDataAreaSurvey* out) override {
        Add("survey");
        *out = survey;
        return RKERR_SUCCESS;
    }
    void SetKeepDataArea(bool keep) override { Add(keep ? "keep 1" : "keep 0"); }
    RkResult BeforeUpdate(RkUpdateOptions options) override;
    // Runs with the options given, or with `runOptions` when a test scripts a resumed run's.
    RkResult Update(RkUpdateOptions options, RkUpdateOptions* ranWith) override;
    std::optional<RkUpdateOptions> runOptions;
    RkResult AfterUpdate() override;
    RkResult ResetChip() override;
    // Recorded as "find again": after `searchesToReturn` of them (-1: never) the player is
    // found in `formAfterReset`; until then nothing is found.
    RkResult FindPlayerAgain() override;
    int searchesToReturn = 1;
    RkDeviceMode formAfterReset = RkDeviceMode::kModeHostlink;
    // A reset that is not refused takes the player off the bus (the watch hears it) unless
    // `resetHangs`: then it stays as it was.
    bool resetHangs = false;
    std::unique_ptr<rk::IRkHostToken> WatchRemovals(std::function<void()> onRemoval) override;
    rk::RkSysError DeleteRootFile(char letter, std::string_view name, bool* existed) override;
    void RecordError(RkResult code, std::uint32_t systemError) override;

    std::vector<std::string> Calls() const;
    int Count(const std::string& call) const;
    // The options of every Update call.
    std::vector<RkUpdateOptions> Updates() const;
    // True when two threads were inside the engine at once.
    bool Overlapped() const { return m_overlap; }
    rk::IRkSignal* Quit() const { return m_quit; }
    CRkProgress* Progress() const { return m_progress; }
    std::vector<std::uint16_t> Languages() const;

private:
    void Add(std::string call);
    // Marks the engine in use by this thread for the scope.
    struct Use {
        explicit Use(const CRkScriptedEngine& e);
        ~Use();
        const CRkScriptedEngine& engine;
    };

    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
    std::vector<RkUpdateOptions> m_updates;
    std::vector<std::uint16_t> m_languages;
    mutable std::atomic<int> m_inside{0};
    mutable std::atomic<bool> m_overlap{false};
    std::atomic<RkDeviceMode> m_mode{RkDeviceMode::kModeNone};
    bool m_resetDone = false;
    int m_pollsLeft = 0;
    int m_searchesAgain = 0;
    std::function<void()> m_onRemoval;
    CRkProgress* m_progress = nullptr;
    rk::IRkSignal* m_quit = nullptr;
};

class CRkRecordingOwner : public IRkDialogOwner {
public:
    void ReportError(RkResult code, bool logOnly) override;
    void SetProcessExitCode(RkResult code) override;
    // "report -53" or "report -53 log".
    std::vector<std::string> Reports() const;
    RkResult ExitCode() const;

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_reports;
    RkResult m_exitCode = 0;
};

class CRkRecordingDetails : public IRkDialogDetails {
public:
    std::atomic<RkResult> versionsResult{RKERR_SUCCESS};
    void ClearDetailsTexts() override { Add("clear texts"); }
    RkResult RefreshVersions() override;
    void ShowDeviceDetails() override { Add("device"); }
    void ClearDeviceDetails() override { Add("clear device"); }
    void RefreshAfterRun(char letter) override;
    void WriteDetailsToLog(bool full, bool formatChosen) override;
    // Recorded as "show details"; then runs `onShowDetails`.
    void OnShowDetails() override;
    std::function<void()> onShowDetails;
    std::vector<std::string> Calls() const;

private:
    void Add(std::string call);
    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

// A dialog wired to the doubles on a virtual clock. The product's configuration and the
// catalogue (with the built-in string tables) are real.
struct RkDialogRig {
    explicit RkDialogRig(RkDialogLayout layout, std::string_view commandLine = "",
                         bool modal = true);
    ~RkDialogRig();
    // The dialog (made on first use, so that a test can script the product first).
    CRkUpdaterDlg& Dlg();
    // OnInitDialog, then waits until the first search has ended.
    CRkUpdaterDlg& Open();
    // The text of a string id / of a status id, as the dialog shows it.
    std::string Text(int stringId);
    std::string Status(int statusId);
    std::vector<std::string> Questions() const;  // texts of the Yes/No boxes so far

    rk::CRkSimClock clock;
    CRkConfigInfo config;
    CRkCmdLineProcessor cmd;
    CRkResource resource;
    CRkRecordingLogger logger;
    CRkRecordingView view;
    CRkScriptedEngine engine;
    CRkRecordingOwner owner;
    CRkRecordingDetails details;
    RkDialogLayout layout;
    bool modal;
    std::unique_ptr<CRkDialogAssembly> dialog;
};
