// rkgadget — serves a virtual player (a state directory made by rksim) as a real USB device
// through the kernel's gadget framework: a configfs gadget with a FunctionFS function, bound to
// a UDC (dummy_hcd's dummy_udc.N in the VM lane). The mass-storage forms are served as
// bulk-only transport, every command going to the player's SCSI handling.
//
//   rkgadget PLAYER-DIR [--udc dummy_udc.0] [--name rk0] [--ready FILE] [--trace]
//
// Runs until SIGTERM or SIGINT, then unplugs and removes the gadget. Needs root (configfs,
// mounting functionfs).
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <thread>

#include "sim/player.h"
#include "tools/rkgadget/bot.h"
#include "tools/rkgadget/ffs_descriptors.h"
#include "tools/rkgadget/gadget.h"

namespace {

using namespace rkgadget;

std::atomic<bool> g_stop{false};

void Wake(int) {}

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

// ep0: the class requests of bulk-only transport (Get Max LUN, reset); the gadget framework
// answers the standard ones.
void ServeEp0(int ep0, int stopFd, CRkBotTarget& target) {
    usb_functionfs_event events[4];
    while (!g_stop) {
        pollfd fds[2] = {{ep0, POLLIN, 0}, {stopFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN) != 0) {
            continue;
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
            const bool in = (setup.bRequestType & USB_DIR_IN) != 0;
            if (setup.bRequestType == 0xA1 && setup.bRequest == 0xFE) {  // Get Max LUN
                const std::uint8_t maxLun = target.MaxLun();
                (void)::write(ep0, &maxLun, 1);
            } else if (setup.bRequestType == 0x21 && setup.bRequest == 0xFF) {  // reset
                (void)::read(ep0, nullptr, 0);
            } else if (in) {
                (void)::read(ep0, nullptr, 0);  // the opposite direction stalls
            } else {
                (void)::write(ep0, nullptr, 0);
            }
        }
    }
}

// One line per command for --trace: opcode (and vendor sub-command), lengths, CSW status.
void Trace(const Cbw& cbw, const BotReply& reply) {
    const auto cdb = cbw.Cdb();
    std::fprintf(stderr, "rkgadget: lun %u op %02x", cbw.lun, cdb[0]);
    if ((cdb[0] == 0xC0 || cdb[0] == 0xC1) && cdb.size() > 1) {
        std::fprintf(stderr, "/%02x", cdb[1]);
    }
    std::fprintf(stderr, " %s %u", cbw.dataIn ? "in" : "out", cbw.dataLength);
    if (reply.gone || reply.silent) {
        std::fprintf(stderr, " -> %s\n", reply.gone ? "gone" : "no answer");
    } else {
        std::fprintf(stderr, " -> status %u residue %u\n", reply.csw[12],
                     reply.csw[8] | reply.csw[9] << 8 | reply.csw[10] << 16 |
                         static_cast<unsigned>(reply.csw[11]) << 24);
    }
}

void ServeBot(CRkGadget& gadget, CRkBotTarget& target, bool trace) {
    std::vector<std::uint8_t> block(512);
    std::vector<std::uint8_t> dataOut;
    while (!g_stop) {
        // A CBW is a short packet; a 512-byte read ends with it.
        const ssize_t n = ::read(gadget.EpOut(), block.data(), block.size());
        if (n < 0) {
            // Endpoint shut down (reset, unbind): take the next CBW. A read that fails at once
            // again (not an interruption) waits a little so that it cannot spin.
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
        const BotReply reply = target.Run(NowMs(), *cbw, dataOut);
        if (trace) {
            Trace(*cbw, reply);
        }
        if (reply.gone) {
            std::cerr << "rkgadget: the player left the bus\n";
            gadget.Unbind();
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
    }
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Serves a virtual player as a USB gadget"};
    std::string dir;
    std::string udc = "dummy_udc.0";
    std::string name = "rk0";
    std::string ready;
    std::string configfs = "/sys/kernel/config";
    bool trace = false;
    app.add_option("dir", dir, "Player state directory")->required();
    app.add_option("--udc", udc, "UDC to bind to")->capture_default_str();
    app.add_option("--name", name, "Gadget name")->capture_default_str();
    app.add_option("--ready", ready, "File written once the gadget is bound");
    app.add_option("--configfs", configfs, "Where configfs is mounted")->capture_default_str();
    app.add_flag("--trace", trace, "Log every command (opcode, lengths, status)");
    CLI11_PARSE(app, argc, argv);

    // SIGTERM/SIGINT are taken by a thread of their own; SIGUSR1 interrupts blocked I/O.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    struct sigaction wake {};
    wake.sa_handler = Wake;
    sigaction(SIGUSR1, &wake, nullptr);

    std::string error;
    auto player = rksim::Player::Load(dir, error);
    if (!player) {
        std::cerr << "rkgadget: " << error << "\n";
        return 1;
    }
    player->Advance(NowMs());
    const rksim::Form form = player->GetForm();
    if (!rksim::IsMassStorage(form)) {
        std::cerr << "rkgadget: the player's form " << rksim::FormName(form)
                  << " is not served yet\n";
        return 1;
    }
    const rksim::Settings s = player->GetSettings();
    const bool updater = form == rksim::Form::kUpdater;
    GadgetIds ids;
    ids.vendorId = s.vendorId;
    ids.productId = updater ? s.updaterProductId : s.productId;
    ids.manufacturer = updater ? s.updaterVendor : s.inquiryVendor;
    ids.product = updater ? s.updaterProduct : s.inquiryProduct;
    ids.serial = s.serial;

    auto gadget =
        CRkGadget::Create(configfs, name, ids, "/run/rkgadget-" + name,
                          BulkInterfaceDescriptors({}), InterfaceStrings("Storage"), error);
    if (!gadget) {
        std::cerr << "rkgadget: " << error << "\n";
        return 1;
    }
    CRkBotTarget target(*player);
    const int stopFd = ::eventfd(0, EFD_CLOEXEC);
    std::thread ep0([&] { ServeEp0(gadget->Ep0(), stopFd, target); });
    const pthread_t mainThread = pthread_self();
    std::atomic<bool> served{false};
    std::thread stopper([&] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        g_stop = true;
        const std::uint64_t one = 1;
        (void)::write(stopFd, &one, sizeof one);
        gadget->Unbind();
        while (!served) {
            pthread_kill(mainThread, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });

    int rc = 0;
    if (!gadget->Bind(udc, error)) {
        std::cerr << "rkgadget: " << error << "\n";
        rc = 1;
    } else {
        if (!ready.empty()) {
            std::ofstream(ready) << udc << "\n";
        }
        std::cerr << "rkgadget: serving " << dir << " as " << std::hex << ids.vendorId << ":"
                  << ids.productId << std::dec << " on " << udc << "\n";
        ServeBot(*gadget, target, trace);
    }
    served = true;
    if (!g_stop) {
        // Ended on its own (bind failure, the player left): let the stopper go.
        pthread_kill(stopper.native_handle(), SIGTERM);
    }
    stopper.join();
    ep0.join();
    ::close(stopFd);
    gadget.reset();
    std::string saveError;
    player->Save(saveError);
    return rc;
}
