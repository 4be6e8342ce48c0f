// A hold on one of the player's data volumes through the mass-storage transport. Made, it finds
// the data drive, opens its volume, dismounts it when asked and locks it, stopping at the first
// step that fails (Result); ended, by Release or by leaving its scope, it unlocks what it locked
// and closes what it opened. Nothing of that is logged here: a caller logs what it means.
//
// The run keeps data drive 0 open and locked between its steps (RkHoldFirstDataDrive); every other
// look at a volume is one of these holds, so no early return leaves a volume locked behind it.
#pragma once

#include <cstdint>

#include "framework/result.h"

class CRkScsi;
class CRkUsbMscDev;

class CRkVolumeHold {
public:
    struct Options {
        // Dismount the volume before the lock, so that the system writes out what was copied
        // onto it.
        bool dismount = false;
        // Release with an unlock also after a refused lock (the probes of a volume do; the
        // run's lock of every volume unlocks only what it locked).
        bool unlockRefused = false;
    };

    CRkVolumeHold(CRkScsi& transport, std::uint16_t index, std::uint16_t searchFlag,
                  Options options);
    ~CRkVolumeHold();
    CRkVolumeHold(const CRkVolumeHold&) = delete;
    CRkVolumeHold& operator=(const CRkVolumeHold&) = delete;

    // The first failure of the find, open, dismount and lock; 0 when the volume is held.
    RkResult Result() const { return m_result; }
    // The drive letter the find gave the volume (0 when it found none).
    char Letter() const { return m_letter; }

    struct Released {
        RkResult unlocked = RKERR_SUCCESS;  // 0 also when there was nothing to unlock
        RkResult closed = RKERR_SUCCESS;    // 0 also when there was nothing to close
    };
    // Unlocks and closes now (once; a second call does nothing and answers 0 and 0).
    Released Release();
    // Leaves the volume as it is, open and locked (or as far as the hold got), when the hold
    // ends: the run's hold on data drive 0 outlives the call that made it.
    void Keep() { m_opened = m_lockTried = false; }

private:
    CRkScsi& m_transport;
    Options m_options;
    RkResult m_result = RKERR_SUCCESS;
    char m_letter = 0;
    bool m_opened = false;
    bool m_lockTried = false;
};

// Ends the run's hold on the volume in use, then looks at data drive `index`: finds it, opens it,
// locks it (the result) and lets it go again; `letter` gets its letter. A failed find or open is
// the result as it is.
RkResult RkProbeDataDrive(CRkUsbMscDev& device, std::uint16_t index, char* letter);

// Finds data drive 0 again, opens it and locks it, and keeps it so, as the run holds it between
// its steps; `dismount` first dismounts it, so that files copied onto it are written out. The
// first failure is the result (the volume then stays as far as the hold got).
RkResult RkHoldFirstDataDrive(CRkUsbMscDev& device, bool dismount);
