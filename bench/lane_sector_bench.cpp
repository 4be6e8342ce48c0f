// The update's 64 KiB sector commands through the real transport (CRkScsiHost on the Linux
// host, a run log written as the updater writes it), against the first removable disk: the
// player served by rkgadget in the VM lane (scripts/vm/guest-bench.sh runs it next to sg_dd and
// dd on the same disk). One kind of command a run, `count` commands from the start of the
// target, timed as a whole; prints one line:
//
//   KIND COUNT BYTES SECONDS MB/s us-per-command
//
//   lane_sector_bench KIND COUNT [LOG]
//
// KIND: write10 / read10 (WRITE(10) / READ(10) at the disk's first blocks), vwrite / vread
// (the vendor sector write C1 23 and read C0 13 on the player's logical drive 2, its data
// drive), erase (C1 2F of that drive, once; COUNT is ignored). vwrite writes over what is
// there, as sg_dd does: into a freshly erased drive the virtual player's own work is more (its
// sparse files grow), which is the gadget's cost, not the host's. The data written are a
// pattern; what vread and read10 bring back is compared with it, so a run that moved nothing
// cannot pass. Destroys what the disk held: only for a scratch player.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "device/scsi_host.h"
#include "framework/logger.h"
#include "platform/linux/linux_host.h"
#include "protocol/scsi_commands.h"
#include "protocol/sector_commands.h"
#include "sim/sim_ids.h"

namespace {

constexpr std::uint32_t kCommandBytes = 64 * 1024;
constexpr std::uint32_t kBlock = 512;
constexpr std::uint32_t kBlocksPerCommand = kCommandBytes / kBlock;
constexpr std::uint8_t kDataDrive = 2;

class HostLogFile final : public IRkLogFile {
public:
    explicit HostLogFile(std::unique_ptr<rk::IRkHostFile> file) : m_file(std::move(file)) {}
    bool Write(std::string_view entry) override {
        return m_file->Write({reinterpret_cast<const std::uint8_t*>(entry.data()), entry.size()}) ==
               rk::kSysOk;
    }

private:
    std::unique_ptr<rk::IRkHostFile> m_file;
};

// The data of command `command`: a fixed pattern with the command's number in the first four
// bytes of each sector, so that data of another command (or none) does not compare equal. The
// benchmark's own part of a command is kept to 128 stores (a write) or 128 compares of the
// numbers (a read; every 32nd read is compared whole): under the lane's emulated CPU a pass
// over 64 KiB costs a good part of a command, and the figure is to be the transport's.
class Pattern {
public:
    Pattern() : m_expected(kCommandBytes) {
        for (std::uint32_t i = 0; i < kCommandBytes; ++i) {
            m_expected[i] = static_cast<std::uint8_t>(i * 7 + i / kBlock);
        }
    }
    static void Stamp(std::span<std::uint8_t> data, std::uint32_t command) {
        for (std::uint32_t at = 0; at + sizeof command <= data.size(); at += kBlock) {
            std::memcpy(&data[at], &command, sizeof command);
        }
    }
    static bool Stamped(std::span<const std::uint8_t> data, std::uint32_t command) {
        for (std::uint32_t at = 0; at + sizeof command <= data.size(); at += kBlock) {
            if (std::memcmp(&data[at], &command, sizeof command) != 0) {
                return false;
            }
        }
        return true;
    }
    const std::vector<std::uint8_t>& For(std::uint32_t command) {
        Stamp(m_expected, command);
        return m_expected;
    }
    bool Matches(std::span<const std::uint8_t> data, std::uint32_t command) {
        if (data.size() != kCommandBytes || !Stamped(data, command)) {
            return false;
        }
        return command % 32 != 0 ||
               std::memcmp(data.data(), For(command).data(), kCommandBytes) == 0;
    }

private:
    std::vector<std::uint8_t> m_expected;
};

int Usage() {
    std::fprintf(stderr,
                 "usage: lane_sector_bench write10|read10|vwrite|vread|erase COUNT [LOG]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        return Usage();
    }
    const std::string_view kind = argv[1];
    const long parsed = std::strtol(argv[2], nullptr, 10);
    if (parsed <= 0 || parsed > 65536) {
        return Usage();
    }
    const auto count = static_cast<std::uint32_t>(parsed);
    const std::string logName = argc > 3 ? argv[3] : "";

    rk::linuxhost::CRkLinuxHost host(
        rk::linuxhost::RkLinuxHostOptions{{}, {rksim::ids::kVendorId}, ""});
    char letter = 0;
    const std::uint32_t mask = host.Volumes().GetLogicalDriveMask();
    for (char l = 'D'; l <= 'Z' && letter == 0; ++l) {
        if ((mask & (1U << (l - 'A'))) != 0 && host.Volumes().IsRemovable(l)) {
            letter = l;
        }
    }
    if (letter == 0) {
        std::fprintf(stderr, "lane_sector_bench: no removable disk\n");
        return 1;
    }
    const CRkLogger::Opener open = [&host](const std::string& path, std::uint32_t& systemError) {
        std::unique_ptr<rk::IRkHostFile> file;
        systemError = host.Files().CreateHostFile(path, file);
        return file ? std::make_unique<HostLogFile>(std::move(file)) : nullptr;
    };
    CRkLogger logger(logName, !logName.empty(), open);
    CRkError error;
    RkDeviceContext context;
    context.pError = &error;
    context.pLogger = logName.empty() ? nullptr : &logger;
    context.pClock = &host.Clock();
    context.pHost = &host;
    CRkScsiHost scsi(context, host,
                     {rksim::ids::kInquiryVendor, rksim::ids::kInquiryProduct, 0, 0});
    scsi.SetDriveLetter(static_cast<std::uint8_t>(letter));
    if (scsi.Open() != RKERR_SUCCESS) {
        std::fprintf(stderr, "lane_sector_bench: cannot open %c:\n", letter);
        return 1;
    }

    CRkByteArray data(kCommandBytes);
    Pattern pattern;
    std::memcpy(data.Data(), pattern.For(0).data(), kCommandBytes);
    CRkReadLogicalDriveSector vread(kDataDrive, kBlock, 0, kBlocksPerCommand);
    CRkWriteLogicalDriveSector vwrite(kDataDrive, kBlock, 0, kBlocksPerCommand, RkLentDataOut{});
    if (kind == "erase") {
        CRkEraseLogicalDrive erase(kDataDrive);
        if (scsi.SendCommand(erase) != RKERR_SUCCESS) {
            std::fprintf(stderr, "lane_sector_bench: the data drive's erase failed\n");
            return 1;
        }
        return 0;
    }
    if (kind != "vwrite" && kind != "vread" && kind != "read10" && kind != "write10") {
        return Usage();
    }

    const auto start = std::chrono::steady_clock::now();
    for (std::uint32_t n = 0; n < count; ++n) {
        const std::uint64_t first = std::uint64_t{n} * kBlocksPerCommand;
        RkResult rc = RKERR_SUCCESS;
        bool same = true;
        if (kind == "write10" || kind == "vwrite") {
            Pattern::Stamp(data.Bytes(), n);
        }
        if (kind == "write10") {
            CRkWrite command(static_cast<std::uint32_t>(first), kBlocksPerCommand, kBlock);
            rc = command.SetData(data);
            rc = rc != RKERR_SUCCESS ? rc : scsi.SendCommand(command);
        } else if (kind == "read10") {
            CRkRead command(static_cast<std::uint32_t>(first), kBlocksPerCommand, kBlock);
            rc = RkExchange(&scsi, command, [&](const CRkRead& c) { return c.GetData(&data); });
            same = rc != RKERR_SUCCESS || pattern.Matches(data.Bytes(), n);
        } else if (kind == "vwrite") {
            vwrite.Aim(first);
            (void)vwrite.LendData(data.Bytes());
            rc = RkExchange(&scsi, vwrite,
                            [](const CRkWriteLogicalDriveSector&) { return RKERR_SUCCESS; });
            vwrite.ReturnData();
        } else {
            vread.Aim(first);
            rc = RkExchange(&scsi, vread,
                            [&](const CRkReadLogicalDriveSector& c) { return c.GetData(&data); });
            same = rc != RKERR_SUCCESS || pattern.Matches(data.Bytes(), n);
        }
        if (rc != RKERR_SUCCESS) {
            std::fprintf(stderr, "lane_sector_bench: %.*s command %u failed: %d (system %u)\n",
                         static_cast<int>(kind.size()), kind.data(), n, rc, scsi.GetSystemError());
            return 1;
        }
        if (!same) {
            std::fprintf(stderr,
                         "lane_sector_bench: %.*s command %u brought back other data than "
                         "was written\n",
                         static_cast<int>(kind.size()), kind.data(), n);
            return 1;
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double bytes = double{kCommandBytes} * count;
    std::printf("%.*s %u %.0f %.3f %.2f %.0f\n", static_cast<int>(kind.size()), kind.data(), count,
                bytes, seconds, bytes / seconds / 1e6, seconds * 1e6 / count);
    return 0;
}
