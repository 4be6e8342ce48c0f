// Holds off the desktop's automount and auto-open of removable media while the updater runs, so
// that the player's volumes coming and going between its forms open no file manager and get no
// mount behind the updater's back. Where the desktop keeps these switches in GSettings (GNOME
// and its relatives), both are turned off for the run and the user's own values come back at
// the end, or at the next start after a crash. Elsewhere nothing is changed.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"

namespace rk::desktop {

// The settings that decide automount and auto-open, as schema and boolean key.
inline constexpr std::string_view kMediaHandlingSchema = "org.gnome.desktop.media-handling";
inline constexpr std::string_view kAutomountKey = "automount";
inline constexpr std::string_view kAutomountOpenKey = "automount-open";

// Boolean desktop settings. The program uses GSettings (gio_settings.h); tests may give a store
// of their own.
class IRkSettingsStore {
public:
    virtual ~IRkSettingsStore() = default;
    virtual bool HasSchema(std::string_view schema) = 0;
    virtual std::optional<bool> GetBool(std::string_view schema, std::string_view key) = 0;
    virtual bool SetBool(std::string_view schema, std::string_view key, bool value) = 0;
};

// Where the record of held settings lives: $XDG_STATE_HOME/rkupdater/automount-hold, else
// $HOME/.local/state/rkupdater/automount-hold; "" when neither variable is usable. It outlives
// a logout (the runtime directory does not), as the settings themselves do.
std::string DefaultAutomountStateFile();

enum class RkAutomountHoldState {
    kHeld,         // at least one setting was turned off and will be restored
    kNothingToDo,  // both were already off
    kUnsupported,  // no such settings on this desktop; nothing changed
    kNoRecord,     // the record could not be written, so nothing was changed
};

// One hold for the life of the program. Only the copy that holds the single-instance lock may
// make one: the lock is what makes the record left by a crashed copy safe to act on, and a
// second copy changing the setting would take the first copy's value for the user's own.
class CRkAutomountHold {
public:
    using LogSink = std::function<void(std::string_view)>;

    CRkAutomountHold(IRkSettingsStore& store, std::string stateFile, LogSink log);
    ~CRkAutomountHold();
    CRkAutomountHold(const CRkAutomountHold&) = delete;
    CRkAutomountHold& operator=(const CRkAutomountHold&) = delete;

    // First puts back what a crashed earlier run left held (its record), then turns off every
    // setting that is on, recording the user's value before changing it.
    RkAutomountHoldState Start(const IRkHostToken& instanceLock);

    // Puts back the values this hold changed, and only those, then drops the record. The
    // destructor calls it; calling it twice does nothing the second time.
    void Release();

    // Only the crashed run's record: put back and drop. Start does this first.
    void RestoreLeftover();

    const std::vector<std::string>& HeldKeys() const { return m_heldKeys; }

private:
    void Log(std::string_view text) const;
    bool WriteRecord() const;

    IRkSettingsStore& m_store;
    std::string m_stateFile;
    LogSink m_log;
    std::vector<std::string> m_heldKeys;  // keys we turned off; the user had them on
};

}  // namespace rk::desktop
