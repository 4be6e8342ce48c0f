// The run's progress as every front end shows it: one position from 0 to kScale that only grows,
// stays under kScale until the run's final status, and moves about evenly in time.
//
// The run announces its steps (SetTotalSteps); every status other than the idle and final ones
// starts one step, and so does a Step() outside a slow device command. A step gets its share of
// what is left of the bar when it starts, by its weight against the steps still to come:
//   - a plain step weighs one unit (about a quarter of a second of a real player);
//   - a transfer weighs its bytes (a unit per MiB), and moves by the bytes moved;
//   - a slow device command (the stores' initialisation) and a designed wait weigh their
//     designed time, and move with the time they have taken, creeping on when they last longer.
// The end of the run (the player's restart, then the final status) is kept back from the start,
// so a plan that counted too few steps slows the bar down but never fills it.
//
// Pure: no clock, no lock, no toolkit. Its owner serialises the calls.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

enum class RkProgressPhase : std::uint8_t {
    kNone,        // no run, or a plain step
    kTransfer,    // bytes of an image written or read back
    kDeviceWork,  // the player works on a long command (the stores' initialisation)
    kRestart,     // waiting for the player to come back after its reset
};

struct RkProgressState {
    bool running = false;        // between Begin and the final status
    bool finished = false;       // the final status came; position is kScale
    std::uint32_t position = 0;  // 0..kScale
    std::uint32_t done = 0;      // steps started, at most total
    std::uint32_t total = 0;     // steps announced (0: none yet)
    RkProgressPhase phase = RkProgressPhase::kNone;
    std::uint64_t bytesDone = 0;  // kTransfer
    std::uint64_t bytesTotal = 0;
    std::uint32_t waitedMs = 0;  // kDeviceWork, kRestart: time spent in it so far
    std::uint32_t designedMs = 0;
};

class CRkProgressModel {
public:
    static constexpr std::uint32_t kScale = 10000;
    // The designed time of a store initialisation and of one of the Step() calls the engine
    // makes while it runs (one for each full second of it).
    static constexpr std::uint32_t kDeviceWorkMs = 8000;
    static constexpr std::uint32_t kDeviceWorkTickMs = 1000;
    // The part kept back for the end of a run that wrote: the player's restart after its reset.
    static constexpr std::uint32_t kRestartMs = 10000;

    // A new run: everything back to 0.
    void Begin();
    void SetTotalSteps(int n);
    void Status(int statusId);
    void Step();
    void TransferSize(std::uint64_t totalBytes);
    void Transferred(std::uint64_t bytes);
    // A designed wait of `designedMs` in which `waitedMs` have passed so far; the first call
    // of a wait starts a step of its own, later calls with a growing `waitedMs` move it.
    void Waiting(RkProgressPhase phase, std::uint32_t designedMs, std::uint32_t waitedMs);

    const RkProgressState& State() const { return m_state; }

private:
    void StartStep(RkProgressPhase phase, double weight, bool counted = true);
    void SetShare(double weight);
    void Move(double within);  // 0..1 of the current step

    RkProgressState m_state;
    std::uint32_t m_started = 0;  // steps started, uncapped
    double m_base = 0;            // position where the current step began, 0..1
    double m_share = 0;           // the current step's share of the bar
    double m_within = 0;          // how far the current step is, 0..1
    double m_shown = 0;           // the position shown, 0..1
    bool m_counted = true;        // the current step is one of the plan (not the restart)
};

// "512 B", "64.0 KiB", "1.5 MiB", "2.0 GiB".
std::string RkFormatBytes(std::uint64_t bytes);
// "0:07", "12:34", "1:02:03".
std::string RkFormatDuration(std::uint64_t seconds);
// The words of the line under the task bar, in the user's language (English until loaded).
struct RkProgressTexts {
    std::string timeLeft = "%s left";                                             // 3663
    std::string restartWait = "Waiting for the player to restart: %s of %s";      // 3690
    std::string deviceWait = "Waiting for the player to finish: %s of about %s";  // 3691
};

// The line under the task bar: for a transfer the bytes done of its total and, once
// `transferElapsedMs` is long enough to measure, the rate and the time left; for a wait what it
// waits for and how long it has taken of its designed time; empty for a plain step.
std::string RkProgressDetailText(const RkProgressState& state, std::uint64_t transferElapsedMs,
                                 const RkProgressTexts& texts = {});
