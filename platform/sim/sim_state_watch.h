// The cable of a virtual player, moved from another process: `rksim plug DIR` and `rksim unplug
// DIR` change the player's state folder while the player itself lives in this process (on a
// simulated host). The watch notices each change of the folder's state file and plugs or
// unplugs the player here as the file says, so that hot-plug can be tried from outside as with
// a real cable. Only the cable is taken from the file; the rest of this process's player is
// its own (it writes the file itself after each change).
//
// The file is read only when it changes: the folder is watched with the system's file
// notifications on a thread of its own, which blocks until a change or the watch's end and
// costs no CPU meanwhile. It runs in real time, outside the host's clock, as the other process
// does; a virtual clock is not moved by it.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/sim/sim_host.h"

namespace rk {

// The cable as a player's state file in `dir` records it: true plugged in (in any form, or
// coming back from a reset), false out; nullopt when the file cannot be read (it is being
// replaced, or is not a player's state).
std::optional<bool> RkSavedCableIn(const std::string& dir);

class CRkSimStateWatch {
public:
    // Watches `dir`, the folder of the player on `port` of `host` (both outlive the watch).
    CRkSimStateWatch(CRkSimHost& host, int port, std::string dir);
    ~CRkSimStateWatch();
    CRkSimStateWatch(const CRkSimStateWatch&) = delete;
    CRkSimStateWatch& operator=(const CRkSimStateWatch&) = delete;

    // False when the system gave no notifications for the folder (the watch then does nothing).
    bool Watching() const;
    // Reads the file now and follows a change of its cable (what the thread does on each
    // change of the folder).
    void Check();

private:
    struct Os;
    void Wait();

    CRkSimHost& m_host;
    const int m_port;
    const std::string m_dir;
    std::mutex m_mutex;
    std::optional<bool> m_lastSaved;  // the cable as the file last said
    std::unique_ptr<Os> m_os;
    std::thread m_thread;
};

}  // namespace rk
