// The keeper of the update run's journal (engine/journal.h is the file's codec). What an earlier
// run left for this player decides whether this run starts afresh or resumes, and every phase of
// this run is on the host's disk before the next step erases or writes the player.
//
// Resuming starts the destructive steps over (erase, allocate, write, restore, format) from the
// saves the journal lists. That is always safe, because while a run is journaled the saves are
// held for it (CRkPlayerSaves::HoldForRun) and nothing is taken from them until the whole run
// has finished: whatever the cut, the saves still hold everything the player held before the
// erase.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/engine_context.h"
#include "engine/journal.h"
#include "engine/player_saves.h"
#include "engine/update_options.h"
#include "platform/host.h"

class CRkJournalKeeper {
public:
    // `host` is not owned; `engine` and `saves` are the engine's; all outlive the keeper.
    CRkJournalKeeper(rk::IRkHost* host, const RkEngineContext& engine, CRkPlayerSaves& saves,
                     RkMscPlayerSource player);

    // True when the program's data folder holds the journal of a run that erased or wrote a
    // player and did not finish, for any player. It also marks the next run as one started to
    // finish it (TakeStartedToResume).
    bool HasUnfinishedRun();
    // Whether HasUnfinishedRun marked this run so; the mark is cleared.
    bool TakeStartedToResume() { return std::exchange(m_startedToResume, false); }
    // A run the program started by itself to finish an unfinished one goes on only when this
    // player has an unfinished journal of its own (serial number and chip id);
    // RKERR_OTHER_PLAYERS_RUN, logged, with nothing read from or written to the player but its
    // identity, otherwise.
    RkResult CheckRunToFinish();
    // This player's journal tells of a run cut after its saves were whole: it will resume.
    bool WillResume();

    // Reads what an earlier run left for this player and decides: a finished or foreign or
    // damaged journal is put away, an unfinished one with whole saves makes this run a resume
    // (saves skipped, its options joined into `options`). From here the run is journaled.
    RkResult Begin(RkUpdateOptions* options);
    // Records a phase; fails the run when the journal cannot be written. Nothing while the run
    // is not journaled.
    RkResult Write(RkJournalPhase phase);
    // Lists the settings save and the licence files with their sizes and digests, as read back.
    RkResult RecordSaves();
    // The run ended well: the journal says so, then the saves and the journal go.
    void Finish();
    // The run ends without finishing: what was written stays for the next start.
    void End();
    // Removes this run's journal file (a run that stopped before it erased anything).
    void RemoveJournalFile();

    bool Journaling() const { return m_saves.HeldForRun(); }
    bool Resuming() const { return m_resuming; }
    RkJournalPhase Phase() const { return m_journal.phase; }
    // The player's table when the run began (what is saved follows it).
    void RecordTableBefore(const AllocationTable& table);
    // The saves the journal lists; a file added here goes with the others at the run's end.
    const std::vector<RkJournalFile>& Saved() const { return m_journal.saved; }
    void AddSaved(RkJournalFile file) { m_journal.saved.push_back(std::move(file)); }
    // A save the end of the run must leave (it holds more than went back to the player).
    void LeaveSaved(std::string_view path);

private:
    // This player's save folder and the identity a journal of its own carries: the folder's
    // name (the serial number) and the chip id.
    struct PlayerIdentity {
        std::string folder;
        std::string serial;
        std::uint16_t chip = 0;
    };
    RkResult Identify(PlayerIdentity* out);
    RkResult CheckSaves();
    void RemoveSaves();
    void Log(std::string_view text) const { m_engine.Log(text); }

    rk::IRkHost* m_pHost = nullptr;
    const RkEngineContext& m_engine;
    CRkPlayerSaves& m_saves;
    RkMscPlayerSource m_player;
    // The journal of the run in progress, the save folder it lives in, and whether this run
    // resumes an earlier one.
    RkRunJournal m_journal;
    std::string m_folder;
    bool m_resuming = false;
    // Set when HasUnfinishedRun found a run to finish, so that the program starts one by
    // itself: that run may only finish a journal of the player it meets, never start afresh.
    bool m_startedToResume = false;
};
