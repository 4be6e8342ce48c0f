// The update engine: it holds the one object that stands for the player in the form it was found
// in (device/player_form.h), and moves it from form to form until it accepts updates (hostlink or
// updater mass storage). Every wait goes through the host clock, watches the dialog's quit
// signal and, during a run, keeps the dialog alive; nothing here polls without a pause.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_info.h"
#include "device/hid_device.h"
#include "device/mtp_device.h"
#include "device/recovery_dev.h"
#include "device/usb_msc_dev.h"
#include "engine/data_area_formatter.h"
#include "engine/data_area_keep.h"
#include "engine/device_mode.h"
#include "engine/engine_context.h"
#include "engine/form_transitions.h"
#include "engine/journal.h"
#include "engine/journal_keeper.h"
#include "engine/msc_media.h"
#include "engine/player_saves.h"
#include "engine/update_options.h"
#include "framework/version_info.h"

class CRkUpdater : public CRkBase {
public:
    // The step count of a mode change's status (kStatusIdleInitializing).
    static constexpr int kInitializingSteps = 10;
    // Waits of the search.
    static constexpr std::uint32_t kAfterModeChangeMs = 1500;
    static constexpr std::uint32_t kBeforeResetRetryMs = 2000;
    static constexpr std::uint32_t kAfterResetRetryMs = 5000;
    static constexpr std::uint32_t kRecoveryPollMs = 1000;
    static constexpr int kRecoveryPolls = 180;
    static constexpr std::uint32_t kNewDrivePollMs = 500;
    static constexpr std::uint64_t kNewDriveLimitMs = 180000;
    static constexpr std::uint32_t kSettleStepMs = 1000;
    static constexpr int kSettleSteps = 5;
    // Pause before a search is repeated, longest wait for an awaited form, and how many times a
    // reset into recovery mode is tried again: the search never spins and always ends.
    static constexpr std::uint32_t kRepeatSearchMs = 1000;
    static constexpr std::uint64_t kAwaitLimitMs = 180000;
    static constexpr int kMaxResetRetries = 3;

    // `pConfig` and `pHost` are not owned and must outlive the engine.
    CRkUpdater(CRkConfigInfo* pConfig, rk::IRkHost* pHost);
    ~CRkUpdater() override;
    CRkUpdater(const CRkUpdater&) = delete;
    CRkUpdater& operator=(const CRkUpdater&) = delete;

    // ---- set at startup ---------------------------------------------------------------------
    void SetLogger(CRkBaseToLogger* logger) { m_engine.device.pLogger = logger; }
    void SetResource(CRkBaseToResource* resource) { m_engine.device.pResource = resource; }
    void SetProgress(CRkProgress* progress) { m_engine.device.pProgress = progress; }
    // The dialog's quit signal (manual reset), not owned; may be null.
    void SetQuitSignal(rk::IRkSignal* quit) { m_pQuit = quit; }
    // True when the host can show the player as an MTP device (the host checks decide).
    void SetMtpSearchEnabled(bool enabled) { m_mtpSearchEnabled = enabled; }
    // The SDK generation text; the configuration's by default. "SDK3." in it means GenA chips.
    void SetSdkString(std::string sdk) { m_sdk = std::move(sdk); }
    void SetLanguage(std::uint16_t langId) { m_engine.langId = langId; }
    // The drive table of the devices found from now on (empty: the product's).
    void SetDriveTable(std::vector<DriveTableEntry> table) {
        m_engine.driveTable = std::move(table);
    }
    // Where the firmware images come from (tests point this at their own files).
    void SetFwSources(RkFwSources sources) { m_engine.fwSources = std::move(sources); }
    CRkError& GetErrorRecord() { return *m_pError; }
    const RkEngineContext& GetEngineContext() const { return m_engine; }

    // ---- device search and mode changes -----------------------------------------------------
    // Finds the player and brings it into hostlink or updater form; `duringRun` is false for
    // the idle search and true for an update run.
    RkResult InitializeDeviceInterface(bool duringRun);
    RkResult FindDeviceByType(RkSearchType type);
    RkResult FindMscDevice(RkSearchType type);
    RkResult FindRecoveryOrHidDevice();
    RkResult FindMtpDevice();
    void CloseDevice();
    RkResult ResetToRecovery();
    // Always 1.
    int ForceRecoveryMode();
    RkResult ResetToUpdater();
    RkResult DownloadRecoveryFirmware();
    // Waits for a drive letter outside `mask` (up to 180 s), then 5 s for it to settle.
    void WaitForNewDrive(std::uint32_t mask, bool report);

    // ---- queries and forwarders -------------------------------------------------------------
    // The form of the player held; kModeNone without one.
    RkDeviceMode GetMode() const { return m_pForm ? m_pForm->GetMode() : RkDeviceMode::kModeNone; }
    bool IsDeviceConnected() const { return RkIsDeviceConnected(GetMode()); }
    bool IsRecoveryMode() const { return GetMode() == RkDeviceMode::kModeRecovery; }
    bool IsHidMode() const { return GetMode() == RkDeviceMode::kModeHid; }
    bool IsUpdaterMode() const { return GetMode() == RkDeviceMode::kModeUpdater; }
    bool IsMtpMode() const { return GetMode() == RkDeviceMode::kModeMtp; }
    bool IsHostlinkMode() const { return GetMode() == RkDeviceMode::kModeHostlink; }
    bool IsLimitedMode() const { return GetMode() == RkDeviceMode::kModeLimited; }
    // The rest forward to the mass-storage form. Without one each returns what its
    // comment says; RKERR_DEVICE_NOT_INITIALIZED (-26) where nothing could be answered.

    // The player's data drive letter; 0 without a device.
    std::uint16_t GetDriveLetter() const;
    // The chip id read when the device was opened; -26 and `out` unchanged without a device.
    RkResult GetChipId(std::uint16_t* out) const;
    // The command line's ROM id when it is not 0 (its low 16 bits, with or without a device),
    // else the ROM revision read when the device was opened; -26 and `out` unchanged without
    // either.
    RkResult GetRomRevision(std::uint16_t* out) const;
    // The protocol level the player reports; 0 and 0 without a device.
    void GetProtocolVersion(std::uint8_t* major, std::uint8_t* minor) const;
    // Both -26 without a device.
    RkResult ResetChip();
    RkResult QueryLicenseStoreCorrupt(bool* corrupt);
    // Whether the player's allocation must be set anew (also when its table cannot be read);
    // -26 and `needed` unchanged without a device.
    RkResult QueryReallocationNeeded(bool* needed);
    // Makes sure every system drive's image is loaded, in drive order; the first failure is
    // returned (the dialog then refuses the run). -26 without a device.
    RkResult CheckFirmwareComponents();

    // Media details, the player's answers to the one-command queries. Without a device each
    // returns 0 and leaves `out` unchanged (the dialog asks only after a search found one).
    // Below protocol level 3, and at level 4, all but the media type and capacity are refused
    // by the device with RKERR_NOT_SUPPORTED.
    static constexpr std::uint8_t kPropertyExternalRam = 0;
    static constexpr std::uint8_t kPropertyVirtualRam = 1;
    RkResult GetMediaType(std::uint8_t* out);
    RkResult GetMediaCapacity(std::uint64_t* out);
    RkResult GetMediaPageSize(std::uint32_t* out);
    RkResult GetNandManufacturerId(std::uint32_t* out);
    // The 8 id bytes as one number, the first byte in the top bits.
    RkResult GetNandId(std::uint64_t* out);
    RkResult GetChipSelectCount(std::uint32_t* out);
    RkResult GetChipSerialNumberSize(std::uint16_t* out);
    // Fills `out` with as many serial-number bytes as it holds (size it with the size query).
    RkResult GetChipSerialNumber(CRkByteArray* out);
    // The serial number, its size asked first and bounded (kMaxSerialNumberBytes): its bytes,
    // or RKERR_NOT_SUPPORTED when the player has none (it refuses the query, tells a size of 0,
    // or no device is open); RKERR_INVALID_DISK_INFO for a size past the bound.
    static constexpr std::uint16_t kMaxSerialNumberBytes = 64;
    RkResult ReadChipSerialNumber(std::vector<std::uint8_t>* out);
    // Device property 0 (external RAM) or 1 (virtual RAM); other numbers are not answered.
    RkResult GetDeviceProperty(std::uint8_t property, std::uint32_t* out);

    // The device's current and upgrade product versions; -26 without a device.
    RkResult GetVersions(CRkVersionInfo* current, CRkVersionInfo* upgrade) const;
    // Two new lists, one record per system drive, copied from the device's current and upgrade
    // component versions (records the device has no list for stay 0.0.0). Result 0 also when a
    // list could not be made (that one is then null); -26 without a device.
    RkResult GetComponentVersionLists(std::unique_ptr<CRkVersionInfoPtrArray>* current,
                                      std::unique_ptr<CRkVersionInfoPtrArray>* upgrade) const;
    // Closes the device's volume handle and detaches its data and system drives from the
    // transport; what was read stays. No drive command may follow before CloseDevice.
    void InvalidateDeviceInfo();

    // What the dialog shows of data drive `index`.
    struct DataDriveInfo {
        char letter = 0;         // the player's letter ('A'..'Z') for drive 0; 0 otherwise
        std::string name;        // "X:" with that letter; empty without one
        std::string fileSystem;  // as the host names the volume; empty when it cannot tell
        std::uint64_t sectorCount = 0;
        std::uint32_t sectorSize = 0;
    };
    // Fills `out` as far as it can be read: the name and file system from the drive's letter,
    // then the sector count and size from the player (their first failure is returned). Without
    // a device: 0 and an empty name. RKERR_INVALID_REQUEST for an index past the data drives.
    RkResult GetDataDriveInfo(std::uint32_t index, DataDriveInfo* out);

    CRkUsbMscDev* GetMscDevice() const { return MscForm(); }
    CRkMscMedia* GetMedia() const { return MscForm() != nullptr ? m_pMedia : nullptr; }

    // ---- versions of the bound images -------------------------------------------------------
    // The bound images' product version and, when `list` is given, a new list with the
    // component version of each system image but the updater's.
    RkResult CollectUpgradeVersions(CRkVersionInfo* product,
                                    std::unique_ptr<CRkVersionInfoPtrArray>* list);
    RkResult GetUpgradeProductVersion(CRkVersionInfo* out);

    // ---- the update run ---------------------------------------------------------------------
    // The formatter of the data drives (it lives in a layer above the engine); not owned, may
    // be null, and then a run that must format fails with RKERR_NOT_SUPPORTED.
    void SetDataAreaFormatter(IRkDataAreaFormatter* formatter) { m_pFormatter = formatter; }
    IRkDataAreaFormatter* GetDataAreaFormatter() const { return m_pFormatter; }
    // Announces the run's step count to the progress interface.
    void PrepareProgress(RkUpdateOptions options);
    // Locks the player's volumes for the run; unlocks and closes them after it.
    RkResult BeforeUpdate();
    RkResult AfterUpdate();
    // Carries out the run the options word describes.
    RkResult Update(RkUpdateOptions options);
    // The options the last Update ran with: those given, joined with an unfinished run's when
    // it resumed one (its erase kind, its format).
    RkUpdateOptions GetRunOptions() const { return m_runOptions; }
    // This player's saves (engine/player_saves.h).
    CRkPlayerSaves& Saves() { return m_saves; }
    // Step counts of the run's statuses (framework/progress.h names the statuses).
    static constexpr int kErasingSteps = 10;
    static constexpr int kLicenceSteps = 6;

    // True when the program's data folder holds the journal of a run that erased or wrote a
    // player and did not finish, for any player: the program then starts the run by itself,
    // and the search brings the player into a form that takes updates whatever form the cut
    // left it in. The next Update then only resumes: it refuses (RKERR_OTHER_PLAYERS_RUN,
    // nothing changed) a player that has no unfinished journal of its own.
    bool HasUnfinishedRun() { return m_journal.HasUnfinishedRun(); }

    // The step count of a run with these options.
    int CountUpdateSteps(RkUpdateOptions options) const;
    // Data drive 0 stays open and locked from LockDrivesForUpdate to UnlockDrivesAfterUpdate.
    RkResult LockDrivesForUpdate();
    RkResult UnlockDrivesAfterUpdate();
    // Fills the second data drive from the recovery image file or the recovery folder.
    RkResult TransferSecondDataDrive();
    // The files of the data area (engine/data_area_keep.cpp). SurveyDataArea tells, before the
    // run, what keeping them takes and whether the host and the new data area have the room;
    // SetKeepDataArea(true) makes the next Update that formats keep them (copies before the
    // erase, restored and read back after the format). A resumed run restores the copies its
    // journal lists, whatever this says.
    RkResult SurveyDataArea(RkDataAreaSurvey* out);
    void SetKeepDataArea(bool keep) { m_keepDataArea = keep; }
    // The folder the second data drive is filled from; the configuration's name (relative to the
    // current directory) unless set.
    void SetRecoveryFolder(std::string folder) { m_recoveryFolder = std::move(folder); }

private:
    // One InitializeDeviceInterface (engine/updater_search.cpp).
    friend class CRkFormSearch;

    // The mass-storage form when that is the form held: the one way to its own commands and
    // its media model. Null while another form, or none, is held.
    CRkUsbMscDev* MscForm() const { return m_pForm ? m_pForm->AsMassStorage() : nullptr; }
    // Closes the form held and holds `form` instead; `media` is the mass-storage form's model.
    IRkPlayerForm& HoldForm(std::unique_ptr<IRkPlayerForm> form, CRkMscMedia* media = nullptr);
    bool IsGenA() const { return m_sdk.find("SDK3.") != std::string::npos; }
    bool QuitSet() const { return m_pQuit != nullptr && m_pQuit->Wait(0); }
    // Waits `ms` on the host clock, ending early when the quit signal is set (true then).
    bool Pause(std::uint32_t ms);
    void KeepAlive() const { m_engine.KeepAlive(); }
    void ShowDeviceMode() const;
    void Log(std::string_view text) const { m_engine.Log(text); }
    // The run's pieces.
    // Everything that can be known before the first command that changes the player
    // (engine/update_checks.cpp); the first failure, logged, is the result.
    RkResult CheckBeforeChanging(RkUpdateOptions options);
    // The images of the product's system drives as the program would load them, judged without
    // a player: asked before a reset that takes the player into another form.
    RkResult CheckImageFiles();
    RkResult CheckImages(RkUpdateOptions options);
    // The new table within the media's capacity and a table's size; `dataBytes` gets what the
    // first data drive will have.
    RkResult CheckAllocationFits(RkUpdateOptions options, std::uint64_t* dataBytes);
    // Searches the data volumes again while the host shows fewer than the player lists (every
    // data drive asked for, after a new allocation); none found is RKERR_VOLUMES_UNKNOWN.
    RkResult FindDataVolumes(bool afterAllocation);
    RkResult CheckDataArea(std::uint64_t dataBytes);
    RkResult RunEraseAndAllocate(RkUpdateOptions options);
    RkResult RunAfterErase(RkUpdateOptions options);
    std::uint16_t SearchFlag() const;
    int FoundVolumes() const;
    std::uint8_t ProtocolLevel() const;
    // The copies of the data area's files: made (listed in the journal) and restored and read
    // back; the saves remove them.
    RkResult KeepDataArea(bool licencesSaved);
    RkResult RestoreDataArea();

    std::unique_ptr<CRkError> m_pError;
    RkEngineContext m_engine;
    rk::IRkHost* m_pHost = nullptr;
    rk::IRkSignal* m_pQuit = nullptr;
    bool m_mtpSearchEnabled = false;
    std::string m_sdk;

    // The player in the form it was last found in, or null.
    std::unique_ptr<IRkPlayerForm> m_pForm;
    CRkMscMedia* m_pMedia = nullptr;  // the mass-storage form's model while that form is held

    IRkDataAreaFormatter* m_pFormatter = nullptr;
    std::string m_recoveryFolder;

    RkUpdateOptions m_runOptions = 0;  // what the last Update ran with (GetRunOptions)
    bool m_keepDataArea = false;
    bool m_dataCopied = false;  // this run made the data area's copies

    std::unique_ptr<CRkVersionInfoPtrArray> m_pUpgradeVersions;
    CRkVersionInfo m_productVersion;

    // The saves of this player and the run's journal; both find the player through the engine.
    CRkPlayerSaves m_saves;
    CRkJournalKeeper m_journal;
};
