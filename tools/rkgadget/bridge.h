// The bridge between a virtual player and the kernel's gadget framework. The player's form
// decides the gadget: each time the player joins the bus in a form the bridge serves, a gadget
// of that form is made and bound to the form's UDC; when the player leaves the bus (a reset, a
// finished download, an unplug, a command it dies in) the gadget is unbound and removed, and
// the player's next form comes up as another gadget once its time has come.
//
// Threads: the caller's thread serves the bound gadget's endpoints (blocking reads, as
// FunctionFS wants); ep0 has a thread per gadget; a timekeeper thread moves the player's clock
// to its next event, carries out unplug and plug requests, and ends a gadget's service when the
// player is no longer the device it was bound as (unbinding it and interrupting the blocked
// read with SIGUSR1, which must have a handler that does nothing).
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "sim/player.h"
#include "tools/rkgadget/forms.h"

namespace rkgadget {

struct BridgeOptions {
    std::vector<std::string> udcs;  // one per bus, see FormGadget::bus
    std::string configfs = "/sys/kernel/config";
    std::string readyFile;  // rewritten with "FORM UDC" each time a gadget is bound
    bool trace = false;
};

class CRkBridge {
public:
    CRkBridge(rksim::Player& player, BridgeOptions options);

    // Serves the player until Stop(); false when a gadget could not be made or bound.
    bool Run();
    // From any thread: unplug and remove the gadget, then Run returns.
    void Stop();
    // The cable: out (the player leaves the bus mid-whatever) and in (it powers up and boots).
    void Unplug();
    void Plug();

private:
    enum class Request : std::uint8_t { kUnplug, kPlug };

    void Timekeeper();
    bool ServeGadget(const FormGadget& form, std::uint64_t generation);
    void ServeBulkOnly(class CRkGadget& gadget, class CRkBotTarget& target,
                       std::uint64_t generation);
    void ServeMtp(class CRkGadget& gadget, class CRkPtpResponder& responder,
                  std::atomic<bool>& resetRequested, std::uint64_t generation);
    void ServeBootRom(class CRkGadget& gadget, std::uint64_t generation);
    void ServeHid(class CRkGadget& gadget, std::uint64_t generation);
    // True when the service of the gadget bound for `generation` should end.
    bool Leaving(std::uint64_t generation);
    void Changed();
    // Between a command's arrival and the write of its answer the player's own time does not
    // move it off the bus: a reset answers first, then leaves (bounded, for a host that never
    // reads the answer). A hold lasts for its scope; its end is a Changed().
    class CDepartureHold;
    void HoldDepartures();
    void ReleaseDepartures();

    rksim::Player& m_player;
    const BridgeOptions m_options;
    pthread_t m_mainThread{};

    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_stop = false;
    std::deque<Request> m_requests;
    std::uint64_t m_changes = 0;         // bumped whenever the player may have a new next event
    class CRkGadget* m_bound = nullptr;  // the gadget being served, while served
    std::uint64_t m_boundGeneration = 0;
    bool m_holding = false;  // HoldDepartures until ReleaseDepartures
    std::uint64_t m_holdSinceMs = 0;
};

}  // namespace rkgadget
