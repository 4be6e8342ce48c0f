#include "tools/rkgadget/bridge.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <thread>

#include "tools/rkgadget/bot.h"
#include "tools/rkgadget/gadget.h"
#include "tools/rkgadget/ptp.h"

namespace rkgadget {
namespace {

// The boot ROM takes the image in blocks of this size; a shorter one ends it.
constexpr std::size_t kBootRomBlock = 4096;
// Bulk packets at high speed (dummy_hcd's), and how long the host's silence after a block of
// whole packets means that block has ended.
constexpr std::size_t kPacket = 512;
constexpr std::uint32_t kQuietEndMs = 200;
// How long the player's timers wait at most for an answer to be written (a host that stopped
// reading must not stop the player's time).
constexpr std::uint64_t kMaxDepartureHoldMs = 1000;

// A one-shot timer that interrupts this thread's blocking read with SIGUSR1 (whose handler
// does nothing).
class QuietTimer {
public:
    QuietTimer() {
        sigevent event{};
        event.sigev_notify = SIGEV_THREAD_ID;
        event.sigev_signo = SIGUSR1;
        event._sigev_un._tid = static_cast<pid_t>(::gettid());
        if (::timer_create(CLOCK_MONOTONIC, &event, &m_timer) == 0) {
            m_made = true;
        }
    }
    ~QuietTimer() {
        if (m_made) {
            ::timer_delete(m_timer);
        }
    }
    QuietTimer(const QuietTimer&) = delete;
    QuietTimer& operator=(const QuietTimer&) = delete;

    void Arm(std::uint32_t ms) {
        itimerspec when{};
        when.it_value.tv_sec = ms / 1000;
        when.it_value.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
        m_armed = m_made && ::timer_settime(m_timer, 0, &when, nullptr) == 0;
    }
    // Stops the timer; true when it had gone off.
    bool Disarm() {
        if (!m_armed) {
            return false;
        }
        m_armed = false;
        itimerspec left{};
        ::timer_gettime(m_timer, &left);
        const bool fired = left.it_value.tv_sec == 0 && left.it_value.tv_nsec == 0;
        const itimerspec off{};
        ::timer_settime(m_timer, 0, &off, nullptr);
        return fired;
    }

private:
    timer_t m_timer{};
    bool m_made = false;
    bool m_armed = false;
};

std::uint64_t NowMs() {
    static const auto start = std::chrono::steady_clock::now();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - start)
                                          .count());
}

bool WriteAll(int fd, std::span<const std::uint8_t> bytes) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    return n == static_cast<ssize_t>(bytes.size());
}

// Reads exactly `out.size()` bytes of an OUT data phase (short reads continue).
bool ReadAll(int fd, std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The class requests of one function on its ep0: true when answered.
using ClassRequests = std::function<bool(int ep0, const usb_ctrlrequest& setup)>;

// ep0 of one gadget until `stopFd` is signalled: the function's class requests; the gadget
// framework answers the standard ones and anything else stalls.
void ServeEp0(int ep0, int stopFd, const ClassRequests& classRequests) {
    usb_functionfs_event events[4];
    for (;;) {
        pollfd fds[2] = {{ep0, POLLIN, 0}, {stopFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            continue;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            return;
        }
        const ssize_t n = ::read(ep0, events, sizeof events);
        if (n <= 0) {
            if (errno != EINTR && errno != EAGAIN) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));  // no spinning
            }
            continue;
        }
        for (std::size_t i = 0; i < static_cast<std::size_t>(n) / sizeof events[0]; ++i) {
            if (events[i].type != FUNCTIONFS_SETUP) {
                continue;
            }
            const usb_ctrlrequest& setup = events[i].u.setup;
            if (classRequests && classRequests(ep0, setup)) {
                continue;
            }
            if ((setup.bRequestType & USB_DIR_IN) != 0) {
                (void)::read(ep0, nullptr, 0);  // the opposite direction stalls
            } else {
                (void)::write(ep0, nullptr, 0);
            }
        }
    }
}

// Bulk-only transport's class requests: Get Max LUN and the reset.
ClassRequests BulkOnlyRequests(CRkBotTarget& target) {
    return [&target](int ep0, const usb_ctrlrequest& setup) {
        if (setup.bRequestType == 0xA1 && setup.bRequest == 0xFE) {  // Get Max LUN
            const std::uint8_t value = target.MaxLun();
            (void)::write(ep0, &value, 1);
            return true;
        }
        if (setup.bRequestType == 0x21 && setup.bRequest == 0xFF) {  // reset
            (void)::read(ep0, nullptr, 0);
            return true;
        }
        return false;
    };
}

// The still-image class requests: Cancel (its 6 bytes taken), Device Reset (flagged for the
// serving thread, which owns the session) and Get Device Status (ready).
ClassRequests StillImageRequests(std::atomic<bool>& resetRequested) {
    return [&resetRequested](int ep0, const usb_ctrlrequest& setup) {
        const std::uint16_t length = __le16_to_cpu(setup.wLength);
        if (setup.bRequestType == 0x21 && setup.bRequest == 0x64 && length <= 64) {  // Cancel
            std::uint8_t data[64];
            (void)::read(ep0, data, length);
            return true;
        }
        if (setup.bRequestType == 0x21 && setup.bRequest == 0x66) {  // Device Reset
            resetRequested = true;
            (void)::read(ep0, nullptr, 0);
            return true;
        }
        if (setup.bRequestType == 0xA1 && setup.bRequest == 0x67) {  // Get Device Status
            const std::uint8_t status[4] = {4, 0, 0x01, 0x20};       // length 4, OK
            (void)::write(ep0, status, std::min<std::size_t>(length, sizeof status));
            return true;
        }
        return false;
    };
}

// Seconds since boot, as /proc/uptime counts them: a trace line's time beside the guest's own.
double UptimeSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// One line per command for --trace: opcode (and vendor sub-command), lengths, CSW status, and
// when the command's data had come (seconds since boot).
void Trace(const Cbw& cbw, const BotReply& reply) {
    const auto cdb = cbw.Cdb();
    std::fprintf(stderr, "rkgadget: lun %u op %02x", cbw.lun, cdb[0]);
    if ((cdb[0] == 0xC0 || cdb[0] == 0xC1) && cdb.size() > 1) {
        std::fprintf(stderr, "/%02x", cdb[1]);
    }
    std::fprintf(stderr, " %s %u", cbw.dataIn ? "in" : "out", cbw.dataLength);
    if (reply.gone || reply.silent) {
        std::fprintf(stderr, " -> %s at %.3f\n", reply.gone ? "gone" : "no answer",
                     UptimeSeconds());
    } else {
        std::fprintf(stderr, " -> status %u residue %u at %.3f\n", reply.csw[12],
                     reply.csw[8] | reply.csw[9] << 8 | reply.csw[10] << 16 |
                         static_cast<unsigned>(reply.csw[11]) << 24,
                     UptimeSeconds());
    }
}

}  // namespace

CRkBridge::CRkBridge(rksim::Player& player, BridgeOptions options)
    : m_player(player), m_options(std::move(options)) {}

void CRkBridge::Stop() {
    const std::lock_guard lock(m_mutex);
    m_stop = true;
    m_cv.notify_all();
}

void CRkBridge::Unplug() {
    const std::lock_guard lock(m_mutex);
    m_requests.push_back(Request::kUnplug);
    m_cv.notify_all();
}

void CRkBridge::Plug() {
    const std::lock_guard lock(m_mutex);
    m_requests.push_back(Request::kPlug);
    m_cv.notify_all();
}

void CRkBridge::Changed() {
    const std::lock_guard lock(m_mutex);
    ++m_changes;
    m_cv.notify_all();
}

class CRkBridge::CDepartureHold {
public:
    explicit CDepartureHold(CRkBridge& bridge) : m_bridge(bridge) { m_bridge.HoldDepartures(); }
    ~CDepartureHold() { m_bridge.ReleaseDepartures(); }
    CDepartureHold(const CDepartureHold&) = delete;
    CDepartureHold& operator=(const CDepartureHold&) = delete;

private:
    CRkBridge& m_bridge;
};

void CRkBridge::HoldDepartures() {
    const std::lock_guard lock(m_mutex);
    m_holding = true;
    m_holdSinceMs = NowMs();
}

void CRkBridge::ReleaseDepartures() {
    {
        const std::lock_guard lock(m_mutex);
        m_holding = false;
    }
    Changed();
}

bool CRkBridge::Leaving(std::uint64_t generation) {
    const std::lock_guard lock(m_mutex);
    return m_stop || m_player.BusGeneration() != generation;
}

void CRkBridge::Timekeeper() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        while (!m_requests.empty()) {
            const Request r = m_requests.front();
            m_requests.pop_front();
            if (r == Request::kUnplug) {
                m_player.Unplug();
                std::cerr << "rkgadget: cable out\n";
            } else {
                m_player.Plug(NowMs());
                std::cerr << "rkgadget: cable in, the player boots as "
                          << rksim::FormName(m_player.GetForm()) << "\n";
            }
        }
        // While an answer is on its way the player's timers wait and the gadget stays bound:
        // a reset leaves the bus at once in the player, and its answer must still reach the
        // host (a cable pulled meanwhile takes the gadget off when the answer is out).
        const bool held = m_holding && NowMs() - m_holdSinceMs < kMaxDepartureHoldMs;
        if (!held) {
            m_player.Advance(NowMs());
        }
        m_cv.notify_all();  // the serving thread may wait for the player's next form
        // The gadget being served is not the player any more (or the bridge stops): unplug it
        // and interrupt the serving thread's blocked read until it lets go of the gadget.
        if (m_bound != nullptr &&
            (m_stop || (!held && m_player.BusGeneration() != m_boundGeneration))) {
            m_bound->Unbind();
            pthread_kill(m_mainThread, SIGUSR1);
            m_cv.wait_for(lock, std::chrono::milliseconds(50));
            continue;
        }
        if (m_stop) {
            return;
        }
        const std::uint64_t changes = m_changes;
        const auto wake = [&] { return m_stop || !m_requests.empty() || m_changes != changes; };
        if (held) {
            m_cv.wait_for(lock, std::chrono::milliseconds(kMaxDepartureHoldMs), wake);
        } else if (const std::optional<std::uint64_t> next = m_player.NextEventMs()) {
            const std::uint64_t now = NowMs();
            m_cv.wait_for(lock, std::chrono::milliseconds(*next > now ? *next - now : 0), wake);
        } else {
            m_cv.wait(lock, wake);
        }
    }
}

bool CRkBridge::Run() {
    m_mainThread = pthread_self();
    std::thread timekeeper([this] { Timekeeper(); });
    bool ok = true;
    std::uint64_t lastSeen = 0;
    for (;;) {
        rksim::Form form = rksim::Form::kUnplugged;
        std::uint64_t generation = 0;
        {
            std::unique_lock lock(m_mutex);
            m_cv.wait(lock, [&] {
                return m_stop || (m_player.GetForm() != rksim::Form::kUnplugged &&
                                  m_player.BusGeneration() != lastSeen);
            });
            if (m_stop) {
                break;
            }
            form = m_player.GetForm();
            generation = m_player.BusGeneration();
        }
        lastSeen = generation;
        const std::optional<FormGadget> gadget = GadgetOfForm(m_player.GetSettings(), form);
        if (!gadget || gadget->bus >= m_options.udcs.size()) {
            std::cerr << "rkgadget: the player's form " << rksim::FormName(form)
                      << " is not served; it stays off the bus\n";
            continue;
        }
        if (!ServeGadget(*gadget, generation)) {
            ok = false;
            break;
        }
        Changed();
    }
    Stop();
    timekeeper.join();
    return ok;
}

bool CRkBridge::ServeGadget(const FormGadget& form, std::uint64_t generation) {
    std::string error;
    const bool bulkOnly = form.service == Service::kBulkOnly;
    const bool mtp = form.service == Service::kMtp;
    std::unique_ptr<CRkGadget> gadget;
    if (form.service == Service::kHid) {
        const rksim::Settings settings = m_player.GetSettings();
        gadget = CRkGadget::CreateHid(
            m_options.configfs, form.name, form.ids, HidReportDescriptor(settings),
            std::max(settings.hidOutputReportLength, settings.hidInputReportLength), "/run", error);
    } else {
        gadget = CRkGadget::Create(
            m_options.configfs, form.name, form.ids, "/run/rkgadget-" + form.name,
            BulkInterfaceDescriptors(form.interface), InterfaceStrings(form.interfaceName), error);
    }
    if (!gadget) {
        std::cerr << "rkgadget: " << error << "\n";
        return false;
    }
    CRkBotTarget target(m_player);
    CRkPtpResponder responder(m_player);
    std::atomic<bool> resetRequested = false;
    const int stopFd = ::eventfd(0, EFD_CLOEXEC);
    ClassRequests classRequests;
    if (bulkOnly) {
        classRequests = BulkOnlyRequests(target);
    } else if (mtp) {
        classRequests = StillImageRequests(resetRequested);
    }
    // The HID function answers its control requests in the kernel.
    std::thread ep0;
    if (gadget->Ep0() >= 0) {
        ep0 = std::thread([&] { ServeEp0(gadget->Ep0(), stopFd, classRequests); });
    }
    const std::string& udc = m_options.udcs[form.bus];
    const bool bound = gadget->Bind(udc, error);
    if (bound) {
        {
            const std::lock_guard lock(m_mutex);
            m_bound = gadget.get();
            m_boundGeneration = generation;
        }
        if (!m_options.readyFile.empty()) {
            std::ofstream(m_options.readyFile)
                << rksim::FormName(m_player.GetForm()) << " " << udc << "\n";
        }
        std::fprintf(stderr, "rkgadget: %s as %04x:%04x on %s\n",
                     rksim::FormName(m_player.GetForm()), form.ids.vendorId, form.ids.productId,
                     udc.c_str());
        if (bulkOnly) {
            ServeBulkOnly(*gadget, target, generation);
        } else if (mtp) {
            ServeMtp(*gadget, responder, resetRequested, generation);
        } else if (form.service == Service::kHid) {
            ServeHid(*gadget, generation);
        } else {
            ServeBootRom(*gadget, generation);
        }
        const std::lock_guard lock(m_mutex);
        m_bound = nullptr;
    } else {
        std::cerr << "rkgadget: " << error << "\n";
    }
    const std::uint64_t one = 1;
    (void)::write(stopFd, &one, sizeof one);
    if (ep0.joinable()) {
        ep0.join();
    }
    ::close(stopFd);
    gadget.reset();  // unbinds (the cable is out) and removes the gadget
    std::string saveError;
    if (!m_player.Save(saveError)) {
        std::cerr << "rkgadget: " << saveError << "\n";
    }
    return bound;
}

void CRkBridge::ServeBulkOnly(CRkGadget& gadget, CRkBotTarget& target, std::uint64_t generation) {
    std::vector<std::uint8_t> block(512);
    std::vector<std::uint8_t> dataOut;
    while (!Leaving(generation)) {
        // A CBW is a short packet; a 512-byte read ends with it.
        const ssize_t n = ::read(gadget.EpOut(), block.data(), block.size());
        if (n < 0) {
            // Endpoint shut down (the host's reset, an unbind): take the next CBW. A read that
            // fails at once again (not an interruption) waits a little so that it cannot spin.
            if (errno != EINTR) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            continue;
        }
        const auto cbw = ParseCbw(std::span(block).first(static_cast<std::size_t>(n)));
        if (!cbw) {
            std::cerr << "rkgadget: not a CBW (" << n << " bytes)\n";
            continue;
        }
        if (cbw->dataLength > kMaxDataPhase) {
            std::cerr << "rkgadget: data phase of " << cbw->dataLength << " bytes refused\n";
            const auto csw = MakeCsw(cbw->tag, cbw->dataLength, CswStatus::kPhaseError);
            WriteAll(gadget.EpIn(), csw);
            continue;
        }
        dataOut.clear();
        if (!cbw->dataIn && cbw->dataLength > 0) {
            dataOut.resize(cbw->dataLength);
            if (!ReadAll(gadget.EpOut(), dataOut)) {
                continue;
            }
        }
        const CDepartureHold hold(*this);
        const BotReply reply = target.Run(NowMs(), *cbw, dataOut);
        if (m_options.trace) {
            Trace(*cbw, reply);
        }
        if (reply.gone) {
            std::cerr << "rkgadget: the player left the bus during a command\n";
            return;
        }
        if (reply.silent) {
            continue;  // never answered: the host times out and resets
        }
        if (reply.delayMs > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(reply.delayMs));
        }
        if (!reply.dataIn.empty() && !WriteAll(gadget.EpIn(), reply.dataIn)) {
            continue;
        }
        WriteAll(gadget.EpIn(), reply.csw);
        // A reset answers first and then leaves the bus (the hold ends here); its next form
        // has a time to come.
    }
}

void CRkBridge::ServeMtp(CRkGadget& gadget, CRkPtpResponder& responder,
                         std::atomic<bool>& resetRequested, std::uint64_t generation) {
    // Whole packets: a command ends in a short packet, and a data phase the host sends is read
    // in pieces of this size and dropped.
    std::vector<std::uint8_t> transfer(32 * kPacket);
    while (!Leaving(generation)) {
        const ssize_t n = ::read(gadget.EpOut(), transfer.data(), transfer.size());
        if (resetRequested.exchange(false)) {
            responder.Reset();
        }
        if (n < 0) {
            // The endpoint went down (a new alternate setting, the host's reset, an unbind).
            if (errno != EINTR) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            continue;
        }
        const CDepartureHold hold(*this);
        const PtpReply reply =
            responder.Take(NowMs(), std::span(transfer).first(static_cast<std::size_t>(n)));
        if (!reply.note.empty()) {
            std::cerr << "rkgadget: mtp: " << reply.note << "\n";
        }
        if (m_options.trace && reply.command) {
            std::fprintf(stderr, "rkgadget: mtp op %04x", reply.command->code);
            if (reply.gone || reply.silent || reply.stall) {
                std::fprintf(stderr, " -> %s\n",
                             reply.gone ? "gone" : (reply.silent ? "no answer" : "stall"));
            } else {
                std::fprintf(stderr, " -> %02x%02x\n", reply.response[7], reply.response[6]);
            }
        }
        if (reply.gone) {
            std::cerr << "rkgadget: the player left the bus during an MTP operation\n";
            return;
        }
        if (reply.stall) {
            (void)::read(gadget.EpIn(), nullptr, 0);  // the wrong direction halts the pipe
            continue;
        }
        if (reply.silent || reply.response.empty()) {
            continue;
        }
        if (reply.delayMs > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(reply.delayMs));
        }
        if (!reply.data.empty()) {
            if (!WriteAll(gadget.EpIn(), reply.data)) {
                continue;
            }
            // A data phase of whole packets ends with a zero-length one.
            if (reply.data.size() % kPacket == 0) {
                (void)::write(gadget.EpIn(), nullptr, 0);
            }
        }
        WriteAll(gadget.EpIn(), reply.response);
        // A reset answers first and then leaves the bus (the hold ends here); its next form
        // has a time to come.
    }
}

void CRkBridge::ServeBootRom(CRkGadget& gadget, std::uint64_t generation) {
    // The host's transfers are cut into packets; a transfer ends at the block's size or at a
    // short packet. A last block of whole packets shorter than a block, with no zero-length
    // packet after it, has no end on the wire: a read of a whole block would wait for the
    // next transfer. So packets are read one at a time, and a block of whole packets is taken
    // as ended when the host has sent nothing for a while (a timer interrupts the read).
    QuietTimer quiet;
    std::vector<std::uint8_t> block;
    block.reserve(kBootRomBlock);
    std::vector<std::uint8_t> packet(kPacket);
    std::uint64_t blocks = 0;
    std::uint64_t bytes = 0;
    while (!Leaving(generation)) {
        if (!block.empty()) {
            quiet.Arm(kQuietEndMs);
        }
        const ssize_t n = ::read(gadget.EpOut(), packet.data(), packet.size());
        // Only a read the timer interrupted ends the block; a packet that came just in time
        // belongs to it (the timer's late signal then only interrupts the next read).
        const bool quietEnd = quiet.Disarm() && n < 0 && !block.empty();
        if (n < 0 && !quietEnd) {
            if (errno != EINTR) {
                block.clear();  // the endpoint went down: what was sent of the block is lost
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            continue;
        }
        if (n > 0) {
            block.insert(block.end(), packet.begin(), packet.begin() + n);
        }
        const bool ended =
            quietEnd || block.size() >= kBootRomBlock || static_cast<std::size_t>(n) < kPacket;
        if (!ended || block.empty()) {
            continue;  // a zero-length packet after a whole block ends nothing more
        }
        const rksim::IoAnswer answer = m_player.BulkWrite(NowMs(), block);
        ++blocks;
        bytes += block.size();
        if (m_options.trace && (block.size() < kBootRomBlock || blocks % 64 == 1)) {
            std::fprintf(stderr, "rkgadget: boot ROM block %llu of %zu bytes (%llu in all)%s\n",
                         static_cast<unsigned long long>(blocks), block.size(),
                         static_cast<unsigned long long>(bytes),
                         quietEnd ? ", ended by the host's silence" : "");
        }
        block.clear();
        if (answer.outcome == rksim::Outcome::kGone) {
            std::cerr << "rkgadget: the player left the bus during the download\n";
            return;
        }
        if (answer.delayMs > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(answer.delayMs));
        }
        // A whole block may be the last one: the boot ROM's quiet-time end is the timekeeper's.
        Changed();
    }
}

void CRkBridge::ServeHid(CRkGadget& gadget, std::uint64_t generation) {
    // One output report per read, as the host wrote it (its id byte first); a longer buffer
    // than any report, so that a report of the wrong length shows as such.
    std::vector<std::uint8_t> report(8192);
    std::uint64_t reports = 0;
    while (!Leaving(generation)) {
        const ssize_t n = ::read(gadget.HidNode(), report.data(), report.size());
        if (n <= 0) {
            if (n == 0 || errno != EINTR) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            continue;
        }
        const rksim::IoAnswer answer =
            m_player.HidWrite(NowMs(), std::span(report).first(static_cast<std::size_t>(n)));
        ++reports;
        if (m_options.trace && (reports % 256 == 1 || answer.outcome != rksim::Outcome::kDone)) {
            std::fprintf(stderr, "rkgadget: HID report %llu: id %u, %zd bytes%s\n",
                         static_cast<unsigned long long>(reports), report[0], n,
                         answer.outcome == rksim::Outcome::kInvalid ? " (refused: length)" : "");
        }
        if (answer.outcome == rksim::Outcome::kGone) {
            std::cerr << "rkgadget: the player left the bus during the HID download\n";
            return;
        }
        if (answer.delayMs > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(answer.delayMs));
        }
        Changed();
    }
}

}  // namespace rkgadget
