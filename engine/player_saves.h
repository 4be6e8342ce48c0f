// What an update keeps for the user through an erase: the settings drive as one file, the
// licence files of the data volume as a folder (and, when the data area is kept, its files),
// all in this player's save folder inside the program's per-user data folder: the "saves"
// folder there holds one folder per player, named by its serial number (never on the player,
// never shared with another player).
//
// The rule everywhere: a save is the user's only copy once the player was erased, so it is
// never overwritten, shortened or deleted before its content is back on the player. While a
// journaled run holds the saves (HoldForRun), restores keep them: they go only when the whole
// run has finished, so a resume can always start over from them.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "engine/engine_context.h"
#include "platform/host.h"

class CRkUsbMscDev;
class CRkMscMedia;

// The player as the saves and the journal meet it: the engine's mass-storage device and its media
// model, both null while the engine holds none. They change as the player changes form, so the
// pieces ask for them when they need them.
struct RkMscPlayer {
    CRkUsbMscDev* device = nullptr;
    CRkMscMedia* media = nullptr;
};
using RkMscPlayerSource = std::function<RkMscPlayer()>;

class CRkPlayerSaves {
public:
    // Names of what a run saves, inside the save folder.
    static constexpr std::string_view kSettingsFileName = "settings.bin";
    static constexpr std::string_view kLicenceFolderName = "HDS";
    static constexpr std::string_view kLicencePattern = "*.hds";

    // `host` is not owned; `engine` is the engine's record; both outlive the saves.
    CRkPlayerSaves(rk::IRkHost* host, const RkEngineContext& engine, RkMscPlayerSource player);

    // The folder of every player's save folder, inside the program's data folder (which the
    // host makes when missing); its system error when that cannot be had.
    rk::RkSysError GetSavesRoot(std::string* out) const;
    // The folder that holds this player's saves: the saves root, then the player's serial
    // number. Made when missing; RKERR_FW_FILE_WRITE when it cannot be. While a run holds the
    // saves, the folder it holds (asked for once).
    RkResult GetSaveFolder(std::string* out);
    // `name` inside the save folder.
    RkResult SaveFilePath(std::string_view name, std::string* out);
    // Moves an earlier save that was never restored aside under a dated name.
    RkResult MoveAsideUnrestored(const std::string& path);

    // Copies the settings drive to the named save file in this player's save folder, and
    // writes it back. A save that cannot be written whole is RKERR_FW_FILE_WRITE; the file is
    // deleted only after the drive took it. A save larger than the drive it goes back to is
    // kept whole, and `keptInFile` (when given) is set: a journaled run must then leave it.
    RkResult SaveSettingsDrive(std::string_view fileName);
    RkResult RestoreSettingsDrive(std::string_view fileName, bool* keptInFile = nullptr);
    // Copies the licence files of the data volume into the save folder, or back (then deleting
    // each copy that arrived whole). Players below protocol level 4 have none (0).
    RkResult SaveRestoreLicenseData(bool restore);
    // Removes the copies of the data area's files (every file, or only the empty folders left
    // after the journal's saves went).
    void RemoveKeptTree(bool onlyEmptyFolders);

    // A journaled run holds the saves in `folder` from here until EndRun.
    void HoldForRun(std::string folder);
    void EndRun();
    bool HeldForRun() const { return m_heldForRun; }

private:
    void Log(std::string_view text) const { m_engine.Log(text); }

    rk::IRkHost* m_pHost = nullptr;
    const RkEngineContext& m_engine;
    RkMscPlayerSource m_player;
    std::string m_runFolder;
    bool m_heldForRun = false;
};
