// The one channel through which long operations tell the user interface what they do. The
// reporting side only relies on every call returning at once.
//
// Threads: every call comes from the thread that runs the operation, never from a transport's
// I/O worker. A transport waits for its command on the caller's thread and calls KeepAlive
// there (about every 100 ms of host time); a store initialisation steps the progress from that
// same thread, between those waits, while its command runs on the worker. An implementation
// therefore sees one thread at a time per operation and needs no lock for these calls.
#pragma once

#include <cstdint>

// Every status id a long operation or the dialog reports, each named once here (the id-to-text
// table is the catalogue's).
enum RkStatusId : int {
    kStatusIdle = 1,  // the empty status
    // The run.
    kStatusInitializing = 2,  // "Initializing...": the start of a task
    kStatusLocking = 3,
    kStatusErasing = 4,
    kStatusAllocating = 5,
    kStatusVerifying = 6,
    kStatusEraseDriveBase = 7,      // 7 + drive index: "Erasing: %s"
    kStatusWriteDriveBase = 18,     // 18 + drive index: "Writing: %s"
    kStatusEraseAppDriveBase = 29,  // 30 + index - first application drive
    kStatusWriteAppDriveBase = 40,  // 41 + index - first application drive
    // The format of the data area.
    kStatusEraseDataDrive = 51,
    kStatusFormatting = 52,
    kStatusWritingMbr = 53,
    kStatusHiddenSectors = 54,
    kStatusWritingPbs = 55,
    kStatusFatAreaBase = 56,  // 56 + 1..10: FAT areas (+ 1 the first FAT, + 2 the second)
    kStatusDirectory = 67,    // 56 + 11: the directory structure
    // The run again.
    kStatusUnlocking = 68,
    kStatusClosing = 69,
    kStatusError = 71,
    kStatusComplete = 72,
    kStatusLoadingContent = 73,
    kStatusStoreInit = 74,  // a store initialisation, stepped by time
    kStatusSavingLicences = 75,
    kStatusRestoringLicences = 76,
    // The idle states; 77 is also a search's change of the player's form.
    kStatusIdleInitializing = 77,
    kStatusReady = 78,
    kStatusConnectDevice = 79,
    kStatusSearching = 80,
    // The run's own additions.
    kStatusResuming = 81,  // "Resuming an update that did not finish"
    kStatusKeepingFiles = 82,
    kStatusRestoringFiles = 83,
};

// Status id reported for a drive. `driveIndex` counts as an unsigned 8-bit value;
// `firstAppDrive` is the index of the first drive-table entry tagged 0x50 (0 when none).
int RkDriveStatusId(int statusBase, int driveIndex, int firstAppDrive);

class CRkProgress {
public:
    CRkProgress() = default;
    CRkProgress(const CRkProgress&) = delete;
    CRkProgress& operator=(const CRkProgress&) = delete;
    virtual ~CRkProgress() = default;

    virtual void SetTotalSteps(int n) = 0;
    // A status naming a drive; implementations map it with RkDriveStatusId and SetStatus.
    virtual void SetDriveStatus(int /*statusBase*/, int /*steps*/, int /*driveIndex*/) {}
    virtual void SetStatus(int statusId, int steps) = 0;
    // Lets the user interface process what is pending; called after every transfer or wait slice.
    virtual void KeepAlive(int unused) = 0;
    // The bytes of an image transfer (images written, or read back to verify them): the total
    // once, right after the status that starts it, then the bytes of each chunk as it has moved.
    // A new status ends the transfer. Whole sectors are counted, the last one padded as it goes
    // over the wire.
    virtual void SetTransferSize(std::uint64_t /*totalBytes*/) {}
    virtual void Transferred(std::uint64_t /*bytes*/) {}
    virtual void Step() = 0;
    virtual void Reserved() {}
    virtual void ShowDeviceMode() = 0;
    virtual int Begin() {
        m_busy = 1;
        return 0;
    }
    virtual void End() { m_busy = 0; }

    bool IsBusy() const { return m_busy != 0; }
    int GetLastStatus() const { return m_lastStatus; }

protected:
    std::int32_t m_totalSteps = 0;
    std::int32_t m_lastSteps = 0;
    std::int32_t m_lastStatus = 0;
    std::int32_t m_busy = 0;
};
