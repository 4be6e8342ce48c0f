#include "tests/ui/dialog_doubles.h"

#include <cctype>
#include <cstdio>

#include "resources/string_tables.h"

namespace {

// Pads to at least four digits, so 0x20 gives "0x0020" and a larger value simply grows. Tests
// match these strings exactly, so the width is part of the call log's format.
std::string Hex(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

}  // namespace

// Swaps each character that is not a letter or digit for one underscore, so the length stays the
// same: "no disk, E" becomes "no_disk__E". Inputs that differ only in punctuation end up with the
// same name.
std::string RkTestName(std::string_view words) {
    std::string name(words);
    for (char& ch : name) {
        // The cast matters because isalnum is undefined for negative values, which a plain char
        // can hold for bytes above 127.
        if (std::isalnum(static_cast<unsigned char>(ch)) == 0) {
            ch = '_';
        }
    }
    return name;
}

// ---- view ---------------------------------------------------------------------------------------

void CRkRecordingView::Touch(int id) {
    // The caller must already hold m_mutex; this method takes no lock. The set keeps distinct ids
    // while the counter keeps calls: two SetText on id 5 and one Enable on id 7 give {5, 7} and 3
    // changes.
    m_touched.insert(id);
    ++m_changes;
}

void CRkRecordingView::SetText(int id, std::string_view text) {
    const std::lock_guard lock(m_mutex);
    Touch(id);
    m_texts[id] = text;
}

void CRkRecordingView::Enable(int id, bool enabled) {
    const std::lock_guard lock(m_mutex);
    Touch(id);
    m_state.Enable(id, enabled);
}

// Answers from m_state, where Enable stored the value, so the dialog reads back its own writes
// just as it would from real controls. Reads do not count as changes.
bool CRkRecordingView::IsEnabled(int id) {
    return m_state.IsEnabled(id);
}

void CRkRecordingView::Show(int id, bool shown) {
    const std::lock_guard lock(m_mutex);
    Touch(id);
    m_shown[id] = shown;
}

void CRkRecordingView::SetCheck(int id, bool checked) {
    const std::lock_guard lock(m_mutex);
    Touch(id);
    m_state.SetCheck(id, checked);
}

bool CRkRecordingView::IsChecked(int id) {
    return m_state.IsChecked(id);
}

void CRkRecordingView::SetBarRange(int id, int lower, int upper) {
    const std::lock_guard lock(m_mutex);
    Touch(id);
    m_state.SetBarRange(id, lower, upper);
}

void CRkRecordingView::SetBarPos(int id, int pos) {
    const std::lock_guard lock(m_mutex);
    Touch(id);
    m_state.SetBarPos(id, pos);
}

void CRkRecordingView::FillBar(int id) {
    const std::lock_guard lock(m_mutex);
    Touch(id);
    m_state.FillBar(id);
}

void CRkRecordingView::StepBar(int id) {
    const std::lock_guard lock(m_mutex);
    Touch(id);
    // Steps are counted here as calls, apart from the position that m_state keeps, so a test can
    // tell how often the bar was stepped whatever its range.
    ++m_steps[id];
    m_state.StepBar(id);
}

void CRkRecordingView::ClearList(int id) {
    const std::lock_guard lock(m_mutex);
    Touch(id);
    // Indexing creates an empty list for an id not seen before. The texts kept here and the
    // entries in m_state must be cleared together, or List() and GetSelectedData() would disagree.
    m_lists[id].clear();
    m_state.ClearList(id);
}

void CRkRecordingView::AddListEntry(int id, std::string_view text, int data) {
    const std::lock_guard lock(m_mutex);
    Touch(id);
    // The text is kept only in this map; m_state receives just the data value, which is what
    // selection needs. Both take the entry in the same order, so an index means the same row in
    // each.
    m_lists[id].emplace_back(std::string(text), data);
    m_state.AddListEntry(id, data);
}

void CRkRecordingView::SelectListEntry(int id, int index) {
    const std::lock_guard lock(m_mutex);
    Touch(id);
    m_state.SelectListEntry(id, index);
}

int CRkRecordingView::GetSelectedData(int id) {
    return m_state.GetSelectedData(id);
}

// Captions and the wait cursor are dropped, and neither adds to Touched() or Changes().
void CRkRecordingView::SetCaption(std::string_view /*text*/) {}
void CRkRecordingView::SetWaitCursor(bool /*on*/) {}

void CRkRecordingView::SetWarningBlink(bool on) {
    m_state.SetWarningBlink(on);
}

// Returns at once instead of waiting for a user. The box is recorded first, then the oldest queued
// answer is used up. With one answer queued and two boxes shown, the second gets the default: yes
// for an option box, OK for other kinds. A queued answer is not checked against the kind of box it
// meets.
int CRkRecordingView::ShowMessageBox(int kind, std::string_view text,
                                     std::string_view /*details*/) {
    const std::lock_guard lock(m_mutex);
    m_boxes.push_back({kind, std::string(text)});
    if (m_answers.empty()) {
        return kind == kMsgOption ? kAnswerYes : kAnswerOk;
    }
    const int answer = m_answers.front();
    m_answers.pop_front();
    return answer;
}

void CRkRecordingView::EndDialog(RkDialogEnd how) {
    m_state.SetEnded(how);
}

// Appends to the queue, so answers from several calls are used in the order they were given.
void CRkRecordingView::Answer(std::initializer_list<int> answers) {
    const std::lock_guard lock(m_mutex);
    m_answers.insert(m_answers.end(), answers.begin(), answers.end());
}

std::string CRkRecordingView::Text(int id) const {
    const std::lock_guard lock(m_mutex);
    const auto it = m_texts.find(id);
    return it == m_texts.end() ? std::string() : it->second;
}

bool CRkRecordingView::Enabled(int id) const {
    return m_state.IsEnabled(id);
}

bool CRkRecordingView::Shown(int id) const {
    const std::lock_guard lock(m_mutex);
    const auto it = m_shown.find(id);
    // A control that was never shown or hidden counts as shown, so false means that the last Show
    // call for it hid it.
    return it == m_shown.end() || it->second;
}

bool CRkRecordingView::Checked(int id) const {
    return m_state.IsChecked(id);
}

bool CRkRecordingView::Blinking() const {
    return m_state.WarningBlinking();
}

// Joins two sources: range and position from m_state, and the step count from this class's map,
// which is 0 for a bar that was never stepped.
RkBar CRkRecordingView::Bar(int id) const {
    const RkBarState bar = m_state.Bar(id);
    const std::lock_guard lock(m_mutex);
    const auto steps = m_steps.find(id);
    return {bar.lower, bar.upper, bar.pos, steps == m_steps.end() ? 0 : steps->second};
}

std::vector<std::pair<std::string, int>> CRkRecordingView::List(int id) const {
    const std::lock_guard lock(m_mutex);
    const auto it = m_lists.find(id);
    return it == m_lists.end() ? std::vector<std::pair<std::string, int>>{} : it->second;
}

std::vector<RkAskedBox> CRkRecordingView::Boxes() const {
    const std::lock_guard lock(m_mutex);
    return m_boxes;
}

std::optional<RkDialogEnd> CRkRecordingView::Ended() const {
    return m_state.Ended();
}

std::set<int> CRkRecordingView::Touched() const {
    const std::lock_guard lock(m_mutex);
    return m_touched;
}

std::size_t CRkRecordingView::Changes() const {
    const std::lock_guard lock(m_mutex);
    return m_changes;
}

// ---- engine -------------------------------------------------------------------------------------

CRkScriptedEngine::Use::Use(const CRkScriptedEngine& e) : engine(e) {
    if (engine.m_inside.fetch_add(1) != 0) {
        engine.m_overlap = true;
    }
}

CRkScriptedEngine::Use::~Use() {
    engine.m_inside.fetch_sub(1);
}

// Locks m_mutex itself, so it must not be called with that mutex held.
void CRkScriptedEngine::Add(std::string call) {
    const std::lock_guard lock(m_mutex);
    m_calls.push_back(std::move(call));
}

void CRkScriptedEngine::SetLanguage(std::uint16_t langId) {
    const std::lock_guard lock(m_mutex);
    // Languages go to a list of their own and leave no entry in Calls().
    m_languages.push_back(langId);
}

// Picks the mode from the phase. An idle call gives idleMode, and a call during a run gives
// runMode until ResetToUpdater() has succeeded. From then on, calls during a run count as polls
// and return success even while the device is still away.
RkResult CRkScriptedEngine::InitializeDeviceInterface(bool duringRun) {
    const Use use(*this);
    Add(duringRun ? "init 1" : "init 0");
    RkResult result = RKERR_SUCCESS;
    if (!duringRun) {
        m_mode = idleMode;
        result = idleResult;
    } else if (!m_resetDone) {
        m_mode = runMode;
        result = runResult;
    } else if (m_pollsLeft >= 0 && --m_pollsLeft <= 0) {
        m_mode = RkDeviceMode::kModeUpdater;
    }
    // The hook runs after the mode is set, so it sees the new one. It still runs inside the guard,
    // so calling a guarded engine method from it registers as an overlap.
    if (onInit) {
        onInit(duringRun);
    }
    return result;
}

void CRkScriptedEngine::CloseDevice() {
    const Use use(*this);
    Add("close");
    m_mode = RkDeviceMode::kModeNone;
}

RkResult CRkScriptedEngine::GetVersions(CRkVersionInfo* cur, CRkVersionInfo* upg) {
    // The outputs are written only on success; on failure the caller's objects keep what they
    // held.
    if (versionsResult == RKERR_SUCCESS) {
        *cur = current;
        *upg = upgrade;
    }
    return versionsResult;
}

RkResult CRkScriptedEngine::GetUpgradeProductVersion(CRkVersionInfo* out) {
    if (boundResult == RKERR_SUCCESS) {
        *out = bound;
    }
    return boundResult;
}

RkResult CRkScriptedEngine::GetRomRevision(std::uint16_t* out) const {
    if (romResult == RKERR_SUCCESS) {
        *out = romRevision;
    }
    return romResult;
}

RkResult CRkScriptedEngine::GetDeviceProperty(std::uint8_t property, std::uint32_t* out) {
    // Property 0 is the one that yields a value. For others, the scripted result comes back and
    // *out is left alone.
    if (property == 0) {
        *out = externalRamMb;
        return RKERR_SUCCESS;
    }
    return virtualRamResult;
}

RkResult CRkScriptedEngine::ReadChipSerialNumber(std::vector<std::uint8_t>* out) {
    *out = serial;
    return RKERR_SUCCESS;
}

RkResult CRkScriptedEngine::GetComponentVersionLists(std::unique_ptr<CRkVersionInfoPtrArray>* cur,
                                                     std::unique_ptr<CRkVersionInfoPtrArray>* upg) {
    const Use use(*this);
    Add("version lists");
    // Needs a device that is present: after CloseDevice() or a successful ResetToUpdater() this
    // fails until another call sets a mode again. The attempt is logged either way.
    if (m_mode == RkDeviceMode::kModeNone) {
        return RKERR_DEVICE_NOT_INITIALIZED;
    }
    *cur = std::make_unique<CRkVersionInfoPtrArray>(1, "current");
    *upg = std::make_unique<CRkVersionInfoPtrArray>(1, "upgrade");
    *(*cur)->GetPtrAt(0) = current;
    *(*upg)->GetPtrAt(0) = upgrade;
    return RKERR_SUCCESS;
}

RkResult CRkScriptedEngine::CollectUpgradeVersions(CRkVersionInfo* /*product*/,
                                                   std::unique_ptr<CRkVersionInfoPtrArray>* list) {
    const Use use(*this);
    Add("bound lists");
    *list = std::make_unique<CRkVersionInfoPtrArray>(1, "bound");
    *(*list)->GetPtrAt(0) = bound;
    return boundResult;
}

RkResult CRkScriptedEngine::GetMediaType(std::uint8_t* out) {
    const Use use(*this);
    if (mediaTypeResult == RKERR_SUCCESS) {
        *out = mediaType;
    }
    return mediaTypeResult;
}

namespace {

// Fails exactly one of the five numbered reads below. With nandFailsAt at 2, reads 0 and 1
// succeed, GetNandId() reports not supported, and later reads would succeed again. A value outside
// 0 to 4, such as -1, lets all of them succeed.
template <typename T>
RkResult NandRead(int index, int failsAt, T value, T* out) {
    if (index == failsAt) {
        return RKERR_NOT_SUPPORTED;
    }
    *out = value;
    return RKERR_SUCCESS;
}

}  // namespace

RkResult CRkScriptedEngine::GetChipSelectCount(std::uint32_t* out) {
    return NandRead(0, nandFailsAt, chipSelects, out);
}

RkResult CRkScriptedEngine::GetNandManufacturerId(std::uint32_t* out) {
    // The braces give the value the same type as *out; the template deduces T from both arguments
    // and would not compile if they differed.
    return NandRead(1, nandFailsAt, std::uint32_t{nandMaker}, out);
}

RkResult CRkScriptedEngine::GetNandId(std::uint64_t* out) {
    return NandRead(2, nandFailsAt, nandId, out);
}

RkResult CRkScriptedEngine::GetMediaCapacity(std::uint64_t* out) {
    return NandRead(3, nandFailsAt, mediaCapacity, out);
}

RkResult CRkScriptedEngine::GetMediaPageSize(std::uint32_t* out) {
    return NandRead(4, nandFailsAt, pageSize, out);
}

RkResult CRkScriptedEngine::GetDataDriveInfo(std::uint32_t /*index*/,
                                             CRkUpdater::DataDriveInfo* out) {
    const Use use(*this);
    if (dataDriveResult == RKERR_SUCCESS) {
        *out = dataDrive;
    }
    return dataDriveResult;
}

rk::RkSysError CRkScriptedEngine::QueryVolume(char drive, rk::RkVolumeInfo* out) {
    const auto it = volumes.find(drive);
    if (it == volumes.end()) {
        return rk::kSysErrNotFound;
    }
    *out = it->second;
    return rk::kSysOk;
}

RkResult CRkScriptedEngine::FindMscDevice() {
    const Use use(*this);
    Add("find msc");
    // The mode changes before the hook and whatever findMscResult says, so a scripted failure
    // still leaves the engine in idleMode.
    m_mode = idleMode;
    if (onFindMsc) {
        onFindMsc();
    }
    return findMscResult;
}

void CRkScriptedEngine::InvalidateDeviceInfo() {
    const Use use(*this);
    Add("invalidate");
}

RkDeviceMode CRkScriptedEngine::GetMode() const {
    return m_mode;
}

RkResult CRkScriptedEngine::ResetToUpdater() {
    const Use use(*this);
    Add("reset updater");
    // A refused reset returns before any state changes, so the device keeps its mode and later
    // polls still give runMode.
    if (resetUpdaterResult != RKERR_SUCCESS) {
        return resetUpdaterResult;
    }
    // This flag turns InitializeDeviceInterface() to counting polls and GetProtocolVersion() to
    // minorAfterReset. The device is gone until the polls run out.
    m_resetDone = true;
    m_pollsLeft = pollsToUpdater;
    m_mode = RkDeviceMode::kModeNone;
    return RKERR_SUCCESS;
}

void CRkScriptedEngine::GetProtocolVersion(std::uint8_t* maj, std::uint8_t* min) const {
    *maj = major;
    *min = m_resetDone ? minorAfterReset : minor;
}

RkResult CRkScriptedEngine::QueryLicenseStoreCorrupt(bool* out) {
    *out = corrupt;
    return RKERR_SUCCESS;
}

RkResult CRkScriptedEngine::QueryReallocationNeeded(bool* needed) {
    *needed = reallocNeeded;
    return reallocResult;
}

RkResult CRkScriptedEngine::BeforeUpdate(RkUpdateOptions /*options*/) {
    // The step total is announced even when beforeResult is a failure, provided a progress sink is
    // set.
    if (m_progress != nullptr) {
        m_progress->SetTotalSteps(20);
    }
    Add("before");
    return beforeResult;
}

// Records the options asked for, while *ranWith reports runOptions when a test set them, so a run
// can claim other options than it was given. *ranWith is filled for failing runs too.
RkResult CRkScriptedEngine::Update(RkUpdateOptions options, RkUpdateOptions* ranWith) {
    const Use use(*this);
    Add("update " + Hex(options));
    {
        // The lock covers only this block. Add() above takes the same mutex, and the hook below
        // may call Calls() or Updates(), which do so as well.
        const std::lock_guard lock(m_mutex);
        m_updates.push_back(options);
        if (ranWith != nullptr) {
            *ranWith = runOptions.value_or(options);
        }
    }
    if (onUpdate) {
        onUpdate();
    }
    // Results are used up one per run, and an empty queue means success. One queued failure
    // therefore makes the first run fail and a retry succeed.
    if (updateResults.empty()) {
        return RKERR_SUCCESS;
    }
    const RkResult r = updateResults.front();
    updateResults.pop_front();
    return r;
}

RkResult CRkScriptedEngine::AfterUpdate() {
    Add("after");
    return RKERR_SUCCESS;
}

RkResult CRkScriptedEngine::ResetChip() {
    Add("reset chip");
    // A refused or hung reset leaves the player as it was.
    if (resetChipResult != RKERR_SCSI_COMMAND && !resetHangs) {
        m_mode = RkDeviceMode::kModeNone;
        // The removal callback runs on the caller's thread, before ResetChip() returns, and with
        // the mode already at none. A failure code other than RKERR_SCSI_COMMAND still takes the
        // device away.
        if (m_onRemoval) {
            m_onRemoval();
        }
    }
    return resetChipResult;
}

namespace {

// Ends the watch when destroyed by emptying the engine's callback slot. It holds a reference to
// that slot, so it must not outlive the engine.
class CRkWatchToken final : public rk::IRkHostToken {
public:
    explicit CRkWatchToken(std::function<void()>& slot) : m_slot(slot) {}
    ~CRkWatchToken() override { m_slot = nullptr; }

private:
    std::function<void()>& m_slot;
};

}  // namespace

std::unique_ptr<rk::IRkHostToken> CRkScriptedEngine::WatchRemovals(
    std::function<void()> onRemoval) {
    Add("watch");
    // There is a single slot, so a new watch replaces the callback of the one before. The token
    // has to refer to the member, not to the moved-from parameter.
    m_onRemoval = std::move(onRemoval);
    return std::make_unique<CRkWatchToken>(m_onRemoval);
}

RkResult CRkScriptedEngine::FindPlayerAgain() {
    const Use use(*this);
    Add("find again");
    if (resetHangs) {
        return RKERR_SUCCESS;  // still there, as it was
    }
    // With searchesToReturn at 2, the first search finds nothing and the second finds the player
    // in formAfterReset. A negative value means it never returns, and the short circuit then
    // leaves the counter untouched.
    const bool back = searchesToReturn >= 0 && ++m_searchesAgain >= searchesToReturn;
    m_mode = back ? formAfterReset : RkDeviceMode::kModeNone;
    return back ? RKERR_SUCCESS : RKERR_DEVICE_NOT_FOUND;
}

// Whether the file existed and the error returned are scripted separately, so a test can combine
// them freely.
rk::RkSysError CRkScriptedEngine::DeleteRootFile(char drive, std::string_view name, bool* existed) {
    Add("delete " + std::string(name) + " on " + std::string(1, drive));
    *existed = settingsFileExists;
    return deleteError;  // with no file there: the root could not be listed
}

void CRkScriptedEngine::RecordError(RkResult code, std::uint32_t systemError) {
    Add("record " + std::to_string(code) + "/" + std::to_string(systemError));
}

std::vector<std::string> CRkScriptedEngine::Calls() const {
    const std::lock_guard lock(m_mutex);
    return m_calls;
}

int CRkScriptedEngine::Count(const std::string& call) const {
    const std::lock_guard lock(m_mutex);
    int n = 0;
    for (const auto& c : m_calls) {
        // Compares the whole entry, so "init" does not match "init 1", and an update is found only
        // with its options, as in "update 0x0020".
        n += c == call ? 1 : 0;
    }
    return n;
}

std::vector<RkUpdateOptions> CRkScriptedEngine::Updates() const {
    const std::lock_guard lock(m_mutex);
    return m_updates;
}

std::vector<std::uint16_t> CRkScriptedEngine::Languages() const {
    const std::lock_guard lock(m_mutex);
    return m_languages;
}

// ---- owner and details --------------------------------------------------------------------------

void CRkRecordingOwner::ReportError(RkResult code, bool logOnly) {
    const std::lock_guard lock(m_mutex);
    // Code 5 gives "report 5", or "report 5 log" when it is meant for the log alone.
    m_reports.push_back("report " + std::to_string(code) + (logOnly ? " log" : ""));
}

void CRkRecordingOwner::SetProcessExitCode(RkResult code) {
    const std::lock_guard lock(m_mutex);
    // Only the last code set is kept.
    m_exitCode = code;
}

std::vector<std::string> CRkRecordingOwner::Reports() const {
    const std::lock_guard lock(m_mutex);
    return m_reports;
}

RkResult CRkRecordingOwner::ExitCode() const {
    const std::lock_guard lock(m_mutex);
    return m_exitCode;
}

void CRkRecordingDetails::Add(std::string call) {
    const std::lock_guard lock(m_mutex);
    m_calls.push_back(std::move(call));
}

RkResult CRkRecordingDetails::RefreshVersions() {
    Add("versions");
    return versionsResult;
}

void CRkRecordingDetails::OnShowDetails() {
    // Logged before the hook runs, so entries the hook causes come after this one.
    Add("show details");
    if (onShowDetails) {
        onShowDetails();
    }
}

void CRkRecordingDetails::RefreshAfterRun(char letter) {
    // A zero letter stands for no drive and is written as "-", which keeps a NUL character out of
    // the log: 'E' gives "after run E", 0 gives "after run -".
    Add(std::string("after run ") + (letter != 0 ? std::string(1, letter) : "-"));
}

void CRkRecordingDetails::WriteDetailsToLog(bool full, bool formatChosen) {
    Add(std::string("dump ") + (full ? "full" : "short") + (formatChosen ? " format" : ""));
}

std::vector<std::string> CRkRecordingDetails::Calls() const {
    const std::lock_guard lock(m_mutex);
    return m_calls;
}

// ---- rig ----------------------------------------------------------------------------------------

RkDialogRig::RkDialogRig(RkDialogLayout layoutIn, std::string_view commandLine, bool modalIn)
    : cmd(commandLine, &config),
      resource(&config, RkBuiltInStringTables(), 0x0409),
      layout(layoutIn),
      modal(modalIn) {
    // The resource was given the address of config, and config now gets the resource in return.
    // This link can only be made once both objects exist.
    config.SetResource(&resource);
}

RkDialogRig::~RkDialogRig() {
    // The dialog holds pointers to the other members, so it is destroyed first, while they are all
    // still alive and whatever their order of declaration.
    dialog.reset();
}

// Builds the dialog on the first call and returns the same one afterwards. Layout and modality are
// read at that moment, so changing them later has no effect on it.
CRkUpdaterDlg& RkDialogRig::Dlg() {
    if (!dialog) {
        // The dialog as the program assembles it, over the doubles.
        RkDialogAssemblyParts parts;
        parts.layout = layout;
        parts.modal = modal;
        // These are plain pointers into the rig, which keeps ownership; the rig must stay at the
        // same address while the dialog exists.
        parts.dialog.view = &view;
        parts.dialog.engine = engine.Ports();
        parts.dialog.owner = &owner;
        parts.dialog.details = &details;
        parts.dialog.config = &config;
        parts.dialog.cmdLine = &cmd;
        parts.dialog.resource = &resource;
        parts.dialog.logger = &logger;
        parts.dialog.clock = &clock;
        dialog = std::make_unique<CRkDialogAssembly>(parts);
    }
    return dialog->Dlg();
}

CRkUpdaterDlg& RkDialogRig::Open() {
    CRkUpdaterDlg& d = Dlg();
    d.OnInitDialog();
    // Waits for the searches that opening starts, so a test reads a settled view and call log
    // rather than racing them.
    d.WaitForSearches();
    return d;
}

// Loads from the same resource object as the dialog, so expected texts follow the language in use
// instead of being written into tests.
std::string RkDialogRig::Text(int stringId) {
    std::string text;
    resource.LoadText(stringId, &text, kTextDisplay);
    return text;
}

std::string RkDialogRig::Status(int statusId) {
    std::string text;
    resource.GetProgressText(statusId, &text, kTextDisplay);
    return text;
}

// Keeps only the option boxes, in the order they were shown; other messages are found through
// view.Boxes().
std::vector<std::string> RkDialogRig::Questions() const {
    std::vector<std::string> texts;
    for (const auto& box : view.Boxes()) {
        if (box.kind == kMsgOption) {
            texts.push_back(box.text);
        }
    }
    return texts;
}
