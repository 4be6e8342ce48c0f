// The whole update run as one engine operation: the run's search, the options word and its
// questions, the lock, both passes of the update, the unlock, the settings file of the data
// volume, the chip reset and the wait for the player to come back. The dialog, the benchmarks
// and the tests all run it; they differ only in the front (questions, waits, reports) and in the
// port to the engine.
//
//   CRkUpdateRun run(port, front);
//   const RkResult result = run.Run(choices);  // RunUpdate, OnPassesEnded, FinishRun
//
// The result is 0 only when every step that the run's options ask for has been carried out and
// checked (the images read back equal, the volume formatted, the settings and licence files
// back), and the player, when it was reset, came back in its normal form or did not reappear
// within the bound (it then ends with the verified result and a log line that says so).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "engine/data_area_keep.h"
#include "engine/device_mode.h"
#include "engine/download_options.h"
#include "engine/update_options.h"
#include "framework/result.h"
#include "framework/version_info.h"
#include "platform/host.h"

// What the run needs of the engine: the run port. The dialog reaches the rest of the engine
// (its settings, the player's details, the version dialog's search) through a details port of
// its own.
class IRkRunPort {
public:
    virtual ~IRkRunPort() = default;

    // ---- search and forms ---------------------------------------------------------------------
    // Finds the player and brings it into a form that accepts updates; `duringRun` false for the
    // idle search. RKERR_MEDIA_NOT_INITIALIZED (-43) means found, with media still to be set up.
    virtual RkResult InitializeDeviceInterface(bool duringRun) = 0;
    virtual RkDeviceMode GetMode() const = 0;
    virtual RkResult ResetToUpdater() = 0;
    // Looks for the player in whatever form it is in, changing nothing (after a chip reset).
    virtual RkResult FindPlayerAgain() = 0;
    // Calls `onRemoval` (on any thread) whenever a device leaves the bus, until the returned
    // token goes. Null when the port cannot tell: a player found after the chip reset then
    // counts as restarted.
    virtual std::unique_ptr<rk::IRkHostToken> WatchRemovals(std::function<void()> /*onRemoval*/) {
        return nullptr;
    }

    // ---- what the options word is made of -----------------------------------------------------
    // The data drive's letter ('A'..'Z'), 0 when none.
    virtual std::uint16_t GetDriveLetter() const = 0;
    virtual void GetProtocolVersion(std::uint8_t* major, std::uint8_t* minor) const = 0;
    virtual RkResult QueryLicenseStoreCorrupt(bool* corrupt) = 0;
    virtual RkResult QueryReallocationNeeded(bool* needed) = 0;
    // Nonzero when a firmware image of the run cannot be used.
    virtual RkResult CheckFirmwareComponents() = 0;
    // The feature word of the firmware images (kRkFeatureRewriteStore: the licence store may be
    // rewritten).
    virtual std::uint16_t GetDeviceFeatures() const = 0;
    // The device's current and upgrade product versions; -26 without a device.
    virtual RkResult GetVersions(CRkVersionInfo* /*current*/, CRkVersionInfo* /*upgrade*/) {
        return RKERR_DEVICE_NOT_INITIALIZED;
    }
    // What keeping the data area's files takes (engine/data_area_keep.h), and whether the next
    // Update that formats keeps them. A port that cannot tell answers with nothing to keep.
    virtual RkResult SurveyDataArea(RkDataAreaSurvey* out) {
        *out = RkDataAreaSurvey{};
        return RKERR_SUCCESS;
    }
    virtual void SetKeepDataArea(bool /*keep*/) {}

    // ---- the update ---------------------------------------------------------------------------
    // Announces the step count of a run with `options`, then locks the player's volumes.
    virtual RkResult BeforeUpdate(RkUpdateOptions options) = 0;
    // Carries out the run `options` describe; `ranWith` (may be null) gets the options it ran
    // with: the ones given, or, when it resumed a run that an earlier start left unfinished, that
    // run's (what follows the run goes by them).
    virtual RkResult Update(RkUpdateOptions options, RkUpdateOptions* ranWith) = 0;
    virtual RkResult AfterUpdate() = 0;
    virtual RkResult ResetChip() = 0;
    // Deletes `name` in the volume's root, whatever its attributes; `existed` tells whether it
    // was there. Returns the system error of a failed deletion or of a root that could not be
    // listed (0 otherwise).
    virtual rk::RkSysError DeleteRootFile(char letter, std::string_view name, bool* existed) = 0;
    // Records a failure of the run's own (code and system error) in the engine's error record,
    // where the error report reads it.
    virtual void RecordError(RkResult code, std::uint32_t systemError) = 0;
};

// What the run needs of whoever started it: the questions, the waits, the reports.
class IRkRunFront {
public:
    virtual ~IRkRunFront() = default;
    // A Yes/No question; true lets the run go on.
    virtual bool Confirm(RkRunQuestion question) = 0;
    // Nobody is there to answer (/autoall and its kind): a question that would let the user's
    // files go is not asked, the run stops instead.
    virtual bool Unattended() { return false; }
    // The files of the data area cannot be kept (`survey.why`); true lets the run format the
    // data area all the same, losing them.
    virtual bool ConfirmDataLoss(const RkDataAreaSurvey& /*survey*/) { return false; }
    // Waits on the host clock; true when the run is to stop (the program is closing).
    virtual bool Pause(std::uint32_t ms) = 0;
    virtual bool QuitSet() = 0;
    virtual std::uint64_t NowMs() = 0;
    virtual void Log(std::string_view text) = 0;
    virtual void KeepAlive() {}
    // The run's search found the player (the progress display starts over).
    virtual void OnPlayerFound() {}
    // The update was carried out (or failed): the versions may be read again.
    virtual void OnUpdated() {}
    // A failure reported on its own while the run goes on.
    virtual void Report(RkResult /*code*/) {}
    // Both passes are over with `result`, the chip reset not yet sent.
    virtual void OnPassesEnded(RkResult /*result*/) {}
    // The chip reset is sent (or none was due); the run now waits for the player.
    virtual void OnResetDone() {}
};

// The choices a run starts with, as the user and the product made them.
struct RkRunChoices {
    bool eraseChosen = false;
    bool forceErase = false;
    bool formatChosen = false;
    bool formatBox = false;
    bool forceFormat = false;
    bool recover2dd = false;
    // The form the idle search last found the player in: a run search that finds it in
    // another form has reset it.
    RkDeviceMode modeBefore = RkDeviceMode::kModeNone;
};

class CRkUpdateRun {
public:
    // Designed waits, on the host clock.
    static constexpr std::uint32_t kMediaRemovedMs = 1000;    // after the volume is let go
    static constexpr std::uint32_t kCompleteDelayMs = 10000;  // a run without a chip reset
    static constexpr std::uint32_t kUpdaterPollMs = 500;      // second pass: updater form
    static constexpr std::uint64_t kUpdaterLimitMs = 180000;  // ... at most this long, then -53
    // After the chip reset: a search every second until the player is back in its normal
    // form, at most this long (the designed wait was 10 s; a player with a large volume to
    // mount takes longer to boot).
    static constexpr std::uint32_t kReturnPollMs = 1000;
    static constexpr std::uint64_t kReturnLimitMs = 30000;

    // Neither is owned; both must outlive the run.
    CRkUpdateRun(IRkRunPort& port, IRkRunFront& front) : m_port(port), m_front(front) {}

    // The run search and the options word (its questions asked through the front). 0 with
    // `options` 0 when the run is not to go on (quit, a question answered No before the
    // player was touched).
    RkResult GetDownloadOptions(const RkRunChoices& choices, RkUpdateOptions& options);
    // The options, the lock, both passes of the update, the unlock, the settings file.
    RkResult RunUpdate(const RkRunChoices& choices);
    // The chip reset after the passes that ended with `result`, and the wait for the player.
    RkResult FinishRun(RkResult result);
    // The whole run: RunUpdate, the front's OnPassesEnded, FinishRun.
    RkResult Run(const RkRunChoices& choices);

    // The options word of the run (after the update: the options it ran with).
    RkUpdateOptions Options() const { return m_options; }
    // The data volume's letter as the run found it (0 when none).
    char DataLetter() const { return m_dataLetter; }
    // Whether the player was seen back in its normal form after the chip reset.
    bool PlayerBack() const { return m_playerBack; }

private:
    RkResult Declined(RkUpdateOptions& options);
    RkResult SecondPass(RkResult result);
    void DeleteSettingsFile();
    // `left` is set when the player was seen leaving the bus (null: that cannot be told).
    RkResult AwaitPlayer(const std::atomic<bool>* left);
    void Log(std::string_view text) { m_front.Log(text); }

    IRkRunPort& m_port;
    IRkRunFront& m_front;
    RkUpdateOptions m_options = 0;
    char m_dataLetter = 0;
    bool m_runReset = false;  // this run's search changed the player's form
    bool m_playerBack = false;
};
