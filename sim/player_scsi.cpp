// The mass-storage forms: standard commands on the data drive and every vendor command, each
// with the device's own checks. A refused vendor command answers CHECK CONDITION with sense key
// 9 and the device's 16-bit code in ASC/ASCQ; a command the firmware does not know, or a CDB
// that is not well formed, gets the standard ILLEGAL REQUEST answer.
#include <algorithm>
#include <cstring>

#include "sim/player.h"

namespace rksim {
namespace {

// Device codes used here (high byte: subsystem).
constexpr std::uint16_t kErrInvalidDriveNumber = 0x0101;
constexpr std::uint16_t kErrDriveNotInitialized = 0x0102;
constexpr std::uint16_t kErrInvalidDriveInfo = 0x0105;
constexpr std::uint16_t kErrSectorOutOfBounds = 0x0106;
// Sent by HandleAllocate when a drive that is neither hidden nor data is asked with size 0, for
// which there is no default.
constexpr std::uint16_t kErrMoreThanOneSector = 0x010A;
constexpr std::uint16_t kErrInvalidMediaNumber = 0x0201;
constexpr std::uint16_t kErrInvalidMediaInfo = 0x0204;
// Covers three cases in HandleAllocate: one drive above the capacity, a total above it, and too
// little left for the data drives that share the rest.
constexpr std::uint16_t kErrAllocationTooLarge = 0x0205;
constexpr std::uint16_t kErrMediaNotErased = 0x0206;
constexpr std::uint16_t kErrMaxDrives = 0x0209;
constexpr std::uint16_t kErrInvalidInformation = 0x020B;
constexpr std::uint16_t kErrDriveTypeNotSupported = 0x0210;

// Upper limit for one vendor sector read or write, checked in SectorRun: 32768 sectors of 512
// bytes. READ(10) and WRITE(10) are bounded by their 16-bit sector count instead.
constexpr std::uint64_t kMaxTransfer = 16ULL << 20;

// Reads width bytes, highest first: 01 02 gives 0x0102, or 258. There is no bounds check, so the
// length of b must have been tested before, and width may be 8 at most.
std::uint64_t Be(std::span<const std::uint8_t> b, std::size_t at, std::size_t width) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) {
        v = (v << 8) | b[at + i];
    }
    return v;
}

// Fills from the last byte backwards, so a value too large for width loses its high bytes. The
// target must already have at + width bytes.
void PutBe(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) {
        b[at + width - 1 - i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

std::vector<std::uint8_t> BeBytes(std::uint64_t v, std::size_t width) {
    std::vector<std::uint8_t> b(width);
    PutBe(b, 0, v, width);
    return b;
}

// Three 16-bit numbers at the front of a 52-byte block whose remaining 46 bytes stay zero.
std::vector<std::uint8_t> VersionBytes(const Version& v) {
    std::vector<std::uint8_t> b(52, 0);
    PutBe(b, 0, v.major, 2);
    PutBe(b, 2, v.minor, 2);
    PutBe(b, 4, v.revision, 2);
    return b;
}

// Fixed-width SCSI text: a short string is filled up with spaces, a long one is cut, and no
// terminator is written.
void PutText(std::vector<std::uint8_t>& b, std::size_t at, const std::string& text,
             std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) {
        b[at + i] = i < text.size() ? static_cast<std::uint8_t>(text[i]) : ' ';
    }
}

// These three sub-commands are the ones HandleVendorOut passes to HandleReset. The two lists must
// stay the same, or the kRefuseReset fault misses a reset.
bool IsReset(std::span<const std::uint8_t> cdb) {
    return cdb.size() >= 2 && cdb[0] == 0xC1 &&
           (cdb[1] == 0x31 || cdb[1] == 0x42 || cdb[1] == 0x44);
}

// The two commands that return sector contents, READ(10) and the vendor sector read. A read-back
// fault is spent on these alone, not on an INQUIRY or a capacity query.
bool IsRead(std::span<const std::uint8_t> cdb) {
    return !cdb.empty() &&
           (cdb[0] == 0x28 || (cdb[0] == 0xC0 && cdb.size() >= 2 && cdb[1] == 0x13));
}

}  // namespace

// One command on its way through the handlers: they read the CDB and buffers from here and leave
// their result in answer and busyMs. The spans only point at the caller's buffers, so a Command
// must not outlive the Scsi call.
struct Player::Command {
    std::uint64_t nowMs = 0;
    std::uint32_t lun = 0;
    std::span<const std::uint8_t> cdb;
    std::span<const std::uint8_t> dataOut;
    std::span<std::uint8_t> dataIn;
    ScsiAnswer answer;
    // Time the device works beyond the transfer. Scsi adds it to the delay and to m_busyMsSpent
    // after the handler returns.
    std::uint64_t busyMs = 0;
    bool unplugMidWrite = false;  // the unplug fault cuts this write short
    // Bytes that arrive before the unplug; it means something only while unplugMidWrite is set.
    std::uint64_t writeAllowed = 0;

    // Status 2 is CHECK CONDITION. The sense data is in fixed format, 0x70, with the key in byte 2
    // and ASC and ASCQ in bytes 12 and 13; the 10 in byte 7 counts the bytes after it, which makes
    // 18 in all. Setting bytes to 0 takes back any data count set before the failure.
    void Sense(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq) {
        answer.status = 2;
        answer.sense.fill(0);
        answer.sense[0] = 0x70;
        answer.sense[2] = key;
        answer.sense[7] = 10;
        answer.sense[12] = asc;
        answer.sense[13] = ascq;
        answer.senseLength = 18;
        answer.bytes = 0;
    }
    // Splits the code into its two bytes: 0x0206 is sent as ASC 0x02 and ASCQ 0x06.
    void Fail(std::uint16_t deviceCode) {
        Sense(0x09, static_cast<std::uint8_t>(deviceCode >> 8),
              static_cast<std::uint8_t>(deviceCode & 0xFF));
    }
    void Illegal(std::uint8_t asc) { Sense(0x05, asc, 0); }
    // Copies no more than the host's buffer holds and reports that count, so a small buffer gets
    // the front of the reply and no error.
    void Reply(const std::vector<std::uint8_t>& data) {
        const std::size_t n = std::min(data.size(), dataIn.size());
        std::copy_n(data.begin(), n, dataIn.begin());
        answer.bytes = static_cast<std::uint32_t>(n);
    }
    std::uint8_t Byte(std::size_t at) const { return at < cdb.size() ? cdb[at] : 0; }
};

ScsiAnswer Player::Scsi(std::uint64_t nowMs, std::uint32_t lun, std::span<const std::uint8_t> cdb,
                        std::span<const std::uint8_t> dataOut, std::span<std::uint8_t> dataIn) {
    const std::lock_guard lock(m_mutex);
    // Time is brought up to nowMs before m_form is tested, so the command meets the player as it
    // stands at that moment.
    AdvanceLocked(nowMs);
    Command c;
    c.nowMs = nowMs;
    c.lun = lun;
    c.cdb = cdb;
    c.dataOut = dataOut;
    c.dataIn = dataIn;
    // Stands for the answers that return early. A command that reaches its handler gets its delay
    // worked out anew at the end.
    c.answer.delayMs = m_settings.latencyMs;
    if (!IsMassStorage(m_form)) {
        c.answer.outcome = Outcome::kGone;
        return c.answer;
    }
    // Both stay unset for an empty CDB. The sub-command is filled in for vendor opcodes only,
    // since byte 1 of a standard command has other uses.
    std::optional<std::uint16_t> opcode;
    std::optional<std::uint8_t> sub;
    if (!cdb.empty()) {
        opcode = cdb[0];
        if ((cdb[0] == 0xC0 || cdb[0] == 0xC1) && cdb.size() >= 2) {
            sub = cdb[1];
        }
    }
    Fault* fault = MatchFault(FaultTarget::kScsi, opcode, sub, true);
    // Kinds that only make sense for some commands let the others pass.
    if (fault != nullptr && ((fault->kind == FaultKind::kRefuseReset && !IsReset(cdb)) ||
                             (fault->kind == FaultKind::kCorruptReadBack && !IsRead(cdb)) ||
                             fault->kind == FaultKind::kLockRefused)) {
        // The match has already been counted, so the count is taken back and the fault stays ready
        // for a command it fits. kLockRefused fits no SCSI command and is put back each time.
        --fault->fired;
        fault = nullptr;
    }
    if (fault != nullptr) {
        // The cases that return here do so before HandleScsi, so the command leaves the drives
        // unchanged. kCorruptReadBack goes on through default, because it needs the finished read.
        switch (fault->kind) {
            case FaultKind::kTransportError:
                c.answer.outcome = Outcome::kTransportError;
                SaveQuietly();
                return c.answer;
            case FaultKind::kTimeout:
                c.answer.outcome = Outcome::kTimeout;
                SaveQuietly();
                return c.answer;
            case FaultKind::kDeviceError:
            case FaultKind::kRefuseReset:
                c.Fail(fault->deviceCode);
                SaveQuietly();
                return c.answer;
            default:
                break;
        }
    }
    // Unplug after N bytes: the data phase of this command is where the cable comes out.
    const std::uint64_t dataBytes = std::max(dataOut.size(), dataIn.size());
    std::uint64_t allowed = 0;
    // Commands without a data phase skip this test and so cannot set off the unplug.
    if (dataBytes > 0 && CheckUnplug(dataBytes, allowed, opcode, sub)) {
        c.unplugMidWrite = true;
        c.writeAllowed = allowed;
    }
    // A cut write still has to run, because the sectors that arrived before the cut must be on the
    // drive afterwards. A cut read changes nothing and is not run at all.
    if (c.unplugMidWrite && !dataOut.empty()) {
        HandleScsi(c);  // the write runs, cut short inside
    }
    if (c.unplugMidWrite) {
        // No form and no time to come back are given, in contrast to HandleReset. The kGone
        // outcome then stands over whatever answer the cut write left.
        LeaveBus(std::nullopt, 0);
        c.answer.outcome = Outcome::kGone;
        SaveQuietly();
        return c.answer;
    }
    HandleScsi(c);
    if (fault != nullptr && fault->kind == FaultKind::kCorruptReadBack && c.answer.bytes > 0) {
        // XOR with a nonzero value is certain to change the byte, and status and length still
        // report success, so only comparing the data reveals it. For 512 bytes it is byte 256; for
        // a single byte, byte 0. An empty or failed read has no byte to change and is left out by
        // the test above.
        dataIn[c.answer.bytes / 2] ^= 0x5A;
    }
    // A failed command has bytes at 0, so its delay is that of an empty transfer plus any busy
    // time.
    c.answer.delayMs = TransferDelay(c.answer.bytes) + c.busyMs;
    m_busyMsSpent += c.busyMs;
    SaveQuietly();
    return c.answer;
}

void Player::HandleScsi(Command& c) {
    if (c.cdb.empty()) {
        c.Illegal(0x20);
        return;
    }
    const std::uint8_t op = c.cdb[0];
    // 0xC0 holds the vendor commands that return data, 0xC1 those that act on the player.
    // Everything else is taken as a standard command.
    if (op == 0xC0 || op == 0xC1) {
        // The vendor handlers index the CDB without further checks, up to byte 14 in SectorRun,
        // and rely on this test.
        if (c.cdb.size() != 16) {
            c.Illegal(0x24);  // invalid field in CDB: vendor blocks are 16 bytes
            return;
        }
        if (op == 0xC0) {
            HandleVendorIn(c);
        } else {
            HandleVendorOut(c);
        }
        return;
    }
    HandleStandard(c);
}

void Player::HandleStandard(Command& c) {
    const std::uint8_t op = c.cdb[0];
    // Every opcode outside these three needs 10 bytes, so an unknown opcode in a 6-byte CDB is
    // refused here with 0x24 and does not reach the 0x20 answer in default.
    const std::size_t needed = op == 0x12 || op == 0x00 || op == 0x03 ? 6 : 10;
    if (c.cdb.size() < needed) {
        c.Illegal(0x24);
        return;
    }
    // May be null, for instance on blank media. Cases that need a medium test it themselves, so
    // INQUIRY and REQUEST SENSE still answer without one.
    OpenDrive* data = DataDrive(c.lun);
    // There is one logical unit per data drive, but at least one: with no data drive LUN 0 is
    // still accepted, with two data drives LUNs 0 and 1 are.
    const bool unitOk = c.lun < std::max<std::uint32_t>(
                                    1,
                                    [&] {
                                        std::uint32_t n = 0;
                                        for (const auto& d : m_drives) {
                                            n += d.drive.type == kDriveData ? 1 : 0;
                                        }
                                        return n;
                                    }());
    if (!unitOk) {
        c.Illegal(0x25);  // logical unit not supported
        return;
    }
    switch (op) {
        case 0x00:  // TEST UNIT READY
            if (data == nullptr) {
                // Key 2 with ASC 0x3A means not ready, medium not present. With a data drive the
                // answer stays as it was, which is success.
                c.Sense(0x02, 0x3A, 0);
            }
            return;
        case 0x03: {  // REQUEST SENSE: nothing pending
            // The sense of a failed command travels in that command's own answer and is not kept,
            // so this reply has key 0.
            std::vector<std::uint8_t> sense(18, 0);
            sense[0] = 0x70;
            sense[7] = 10;
            c.Reply(sense);
            return;
        }
        case 0x12: {  // INQUIRY
            if ((c.cdb[1] & 0x01) != 0) {
                c.Illegal(0x24);  // no vital product data pages
                return;
            }
            const bool updater = m_form == Form::kUpdater;
            std::vector<std::uint8_t> inquiry(96, 0);
            inquiry[0] = 0x00;  // direct-access block device
            inquiry[1] = 0x80;  // removable medium
            inquiry[2] = 0x02;
            inquiry[3] = 0x02;
            // Counts the bytes that follow this one: 91 of the 96.
            inquiry[4] = 96 - 5;
            PutText(inquiry, 8, updater ? m_settings.updaterVendor : m_settings.inquiryVendor, 8);
            PutText(inquiry, 16, updater ? m_settings.updaterProduct : m_settings.inquiryProduct,
                    16);
            PutText(inquiry, 32, m_settings.inquiryRevision, 4);
            // The host's allocation length, high byte first, cuts the reply before Reply cuts it
            // again to the buffer. A length of 36 keeps everything up to the end of the revision
            // text.
            const std::size_t allocation = (std::size_t{c.cdb[3]} << 8) | c.cdb[4];
            inquiry.resize(std::min<std::size_t>(inquiry.size(), allocation));
            c.Reply(inquiry);
            return;
        }
        case 0x25: {  // READ CAPACITY(10)
            if (data == nullptr) {
                c.Sense(0x02, 0x3A, 0);
                return;
            }
            std::vector<std::uint8_t> capacity(8);
            // The command reports the last block address, not the number of blocks: 1000 sectors
            // are sent as 999. A last address that does not fit the 32-bit field is sent as
            // 0xFFFFFFFF.
            PutBe(capacity, 0, std::min<std::uint64_t>(data->drive.SectorCount() - 1, 0xFFFFFFFF),
                  4);
            PutBe(capacity, 4, data->drive.sectorSize, 4);
            c.Reply(capacity);
            return;
        }
        case 0x28:    // READ(10)
        case 0x2A: {  // WRITE(10)
            if (data == nullptr) {
                c.Sense(0x02, 0x3A, 0);
                return;
            }
            const std::uint64_t lba = Be(c.cdb, 2, 4);
            const std::uint64_t count = Be(c.cdb, 7, 2);
            const std::uint64_t size = data->drive.sectorSize;
            // The sum is made in 64 bits from a 32-bit and a 16-bit field, so it cannot wrap. A
            // count of 0 is accepted even with lba just past the last sector.
            if (lba + count > data->drive.SectorCount()) {
                c.Sense(0x05, 0x21, 0);  // logical block address out of range
                return;
            }
            if (op == 0x28) {
                // The buffer must match the CDB exactly; a longer or shorter one is refused before
                // the file is touched.
                if (c.dataIn.size() != count * size) {
                    c.Illegal(0x24);
                    return;
                }
                if (!data->file->Read(lba * size, c.dataIn)) {
                    c.Sense(0x03, 0x11, 0);  // unrecovered read error
                    return;
                }
                c.answer.bytes = static_cast<std::uint32_t>(c.dataIn.size());
            } else {
                if (c.dataOut.size() != count * size) {
                    c.Illegal(0x24);
                    return;
                }
                auto bytes = c.dataOut;
                if (c.unplugMidWrite) {
                    // Only whole sectors are stored: with 512-byte sectors an allowance of 1300
                    // bytes writes 1024.
                    bytes = bytes.first(static_cast<std::size_t>(c.writeAllowed / size * size));
                }
                // Goes straight to the file and not through WriteDriveSectors, so file system
                // writes leave writtenRun and torn as they were.
                if (!data->file->Write(lba * size, bytes)) {
                    c.Sense(0x03, 0x0C, 0);  // write error
                    return;
                }
                c.answer.bytes = static_cast<std::uint32_t>(bytes.size());
            }
            return;
        }
        default:
            c.Illegal(0x20);  // invalid command operation code
    }
}

// Which vendor commands the running firmware knows, by its protocol level.
bool Player::LevelAllows(std::uint8_t sub) const {
    const std::uint8_t level = CurrentLevel().major;
    // Level 4 is left out on purpose of the test: it knows neither 0x32 nor 0x45. HandleMediaInfo
    // applies the same rule to types 11 to 14, and the two must change together.
    const bool details = level == 3 || level >= 5;
    switch (sub) {
        case 0x42:
        case 0x44:
            return level >= 3;
        case 0x40:
        case 0x41:
        case 0x43:
            return level >= 4;
        case 0x32:
        case 0x45:
            return details;
        default:
            // An unknown sub-command passes here and is refused with 0x20 by the default case of
            // its handler, the same answer as for one the level lacks.
            return true;
    }
}

// CDB byte 1 picks the query. The level test comes first, so a command above the running
// firmware's level looks like one that does not exist.
void Player::HandleVendorIn(Command& c) {
    const std::uint8_t sub = c.cdb[1];
    if (!LevelAllows(sub)) {
        c.Illegal(0x20);
        return;
    }
    switch (sub) {
        case 0x00: {
            const ProtocolLevel level = CurrentLevel();
            c.Reply({level.major, level.minor});
            return;
        }
        case 0x30:
            c.Reply(BeBytes(m_settings.chipId, 2));
            return;
        case 0x37:
            c.Reply(BeBytes(m_settings.romRevision, 2));
            return;
        case 0x02:
            HandleMediaInfo(c);
            return;
        case 0x12:
            HandleDriveInfo(c);
            return;
        case 0x05: {
            // The host says in byte 2 how many entries it wants. The count sent back is the number
            // of entries in this reply, which can be lower than the number of drives.
            const std::size_t wanted = c.cdb[2];
            const std::size_t count = std::min(wanted, m_drives.size());
            // A 2-byte count is followed by 11-byte entries of number, type, tag and an 8-byte
            // size. Entry 1 therefore starts at byte 13 and its size at byte 16.
            std::vector<std::uint8_t> table(2 + 11 * count, 0);
            PutBe(table, 0, count, 2);
            for (std::size_t i = 0; i < count; ++i) {
                const Drive& d = m_drives[i].drive;
                table[2 + 11 * i] = d.number;
                table[3 + 11 * i] = d.type;
                table[4 + 11 * i] = d.tag;
                PutBe(table, 5 + 11 * i, d.sizeBytes, 8);
            }
            c.Reply(table);
            return;
        }
        case 0x13:
            HandleReadSectors(c);
            return;
        case 0x40:
            // Reports the flag that the 0x41 command clears.
            c.Reply({static_cast<std::uint8_t>(m_janusCorrupt ? 1 : 0)});
            return;
        case 0x45: {
            const std::uint8_t property = c.cdb[2];
            if (property > 1) {
                c.Fail(kErrInvalidInformation);
                return;
            }
            const std::uint32_t value =
                property == 0 ? m_settings.deviceProperty0 : m_settings.deviceProperty1;
            // Sent low byte first, whereas numbers that go through BeBytes are sent high byte
            // first.
            c.Reply({static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                     static_cast<std::uint8_t>(value >> 16),
                     static_cast<std::uint8_t>(value >> 24)});
            return;
        }
        case 0x32: {
            // Type 0 gives the length of the serial and type 1 its characters without a
            // terminator, so a host needs the length to know where the text ends.
            const std::uint8_t type = c.cdb[2];
            if (type == 0) {
                c.Reply(BeBytes(m_settings.serial.size(), 2));
            } else if (type == 1) {
                c.Reply(
                    std::vector<std::uint8_t>(m_settings.serial.begin(), m_settings.serial.end()));
            } else {
                c.Fail(kErrInvalidInformation);
            }
            return;
        }
        default:
            c.Illegal(0x20);
    }
}

void Player::HandleMediaInfo(Command& c) {
    const std::uint8_t type = c.cdb[2];
    const std::uint8_t level = CurrentLevel().major;
    // The same levels as details in LevelAllows: 3, and 5 upward. The other types are answered at
    // every level.
    if (type >= 11 && type <= 14 && level != 3 && level < 5) {
        c.Fail(kErrInvalidMediaInfo);  // this firmware keeps its media details to itself
        return;
    }
    switch (type) {
        case 0:
            c.Reply(BeBytes(1, 2));  // one media
            return;
        case 1:
            c.Reply(BeBytes(m_settings.capacityBytes, 8));
            return;
        case 5:
            c.Reply({1});  // media discovered
            return;
        case 6:
            // The value sits in the first of the four bytes, not in the last as BeBytes would
            // place it.
            c.Reply({m_settings.mediaType, 0, 0, 0});
            return;
        case 7:
            // A block is 64 pages, so a page size of 2048 gives 131072 bytes. The widening comes
            // before the product, which is then made in 64 bits.
            c.Reply(BeBytes(std::uint64_t{m_settings.pageSize} * 64, 4));  // erase block
            return;
        case 8:
            // Sends zeros to the length of the host's buffer, 512 at most.
            c.Reply(std::vector<std::uint8_t>(std::min<std::size_t>(c.dataIn.size(), 512), 0));
            return;
        case 9:
            c.Reply({static_cast<std::uint8_t>(m_settings.updateCapable ? 1 : 0)});
            return;
        case 11:
            c.Reply(BeBytes(m_settings.pageSize, 4));
            return;
        case 12:
            c.Reply(BeBytes(m_settings.nandManufacturerId, 4));
            return;
        case 13:
            c.Reply(std::vector<std::uint8_t>(m_settings.nandId.begin(), m_settings.nandId.end()));
            return;
        case 14:
            c.Reply(BeBytes(m_settings.chipSelects, 4));
            return;
        default:
            c.Fail(kErrInvalidMediaInfo);
    }
}

// CDB byte 2 is the drive number and byte 3 the wanted detail. The drive is looked up first, so
// with both wrong the host gets the drive number error.
void Player::HandleDriveInfo(Command& c) {
    const std::uint8_t type = c.cdb[3];
    OpenDrive* d = FindByNumber(c.cdb[2]);
    if (d == nullptr) {
        c.Fail(kErrInvalidDriveNumber);
        return;
    }
    const Drive& drive = d->drive;
    switch (type) {
        case 0:
            c.Reply(BeBytes(drive.sectorSize, 4));
            return;
        case 1:
            c.Reply(BeBytes(drive.type, 4));
            return;
        case 2:
            c.Reply(BeBytes(drive.sizeBytes, 8));
            return;
        case 3:
            c.Reply(BeBytes(drive.tag, 4));
            return;
        case 4:
            c.Reply(BeBytes(drive.SectorCount(), 8));
            return;
        case 5:
            c.Reply(BeBytes(64, 4));  // sectors per erase unit
            return;
        case 6:
            c.Reply({0});  // not write protected
            return;
        case 7:
            // Types 7 and 8 are the numbers that the 0x20 command uses to set these two versions.
            c.Reply(VersionBytes(drive.componentVersion));
            return;
        case 8:
            c.Reply(VersionBytes(drive.productVersion));
            return;
        case 9:
            // Judged at the time of asking, by the same check that HandleReset makes before it
            // starts the updater.
            c.Reply({static_cast<std::uint8_t>(ImageIntact(*d) ? 1 : 0)});
            return;
        case 10:
            c.Reply(BeBytes(drive.number, 2));
            return;
        case 11:
            c.Reply(std::vector<std::uint8_t>(std::min<std::size_t>(c.dataIn.size(), 512), 0));
            return;
        default:
            c.Fail(kErrInvalidDriveInfo);
    }
}

// Shared by the vendor sector read and write: the drive is in CDB byte 2, the first sector in
// bytes 3 to 10 and the count in bytes 11 to 14. On null the command has already been failed, so
// the caller just returns.
Player::OpenDrive* Player::SectorRun(Command& c, std::size_t dataSize, std::uint64_t* first) {
    OpenDrive* d = FindByNumber(c.cdb[2]);
    if (d == nullptr) {
        c.Fail(kErrInvalidDriveNumber);
        return nullptr;
    }
    *first = Be(c.cdb, 3, 8);
    const std::uint64_t count = Be(c.cdb, 11, 4);
    const std::uint64_t sectors = d->drive.SectorCount();
    // Subtracting keeps first + count from wrapping, as first may be any 64-bit value. On a drive
    // of 100 sectors, first 98 with count 3 is refused because only 2 remain.
    if (*first > sectors || count > sectors - *first) {
        c.Fail(kErrSectorOutOfBounds);
        return nullptr;
    }
    if (count * d->drive.sectorSize > kMaxTransfer || dataSize != count * d->drive.sectorSize) {
        c.Illegal(0x24);
        return nullptr;
    }
    return d;
}

void Player::HandleReadSectors(Command& c) {
    std::uint64_t first = 0;
    OpenDrive* d = SectorRun(c, c.dataIn.size(), &first);
    if (d == nullptr) {
        return;
    }
    // SectorRun has made sure that dataIn is exactly the length of the run, so the whole buffer is
    // read.
    if (!d->file->Read(first * d->drive.sectorSize, c.dataIn)) {
        c.Fail(0x010D);  // read failure
        return;
    }
    c.answer.bytes = static_cast<std::uint32_t>(c.dataIn.size());
}

// Writes sectors and keeps writtenRun, the number of sectors written without a gap from sector 0,
// together with torn. The factory uses it as well as the vendor write, so factory images carry the
// same marks.
void Player::WriteDriveSectors(OpenDrive& d, std::uint64_t first,
                               std::span<const std::uint8_t> data, bool cutShort) {
    const std::uint64_t size = d.drive.sectorSize;
    // A trailing part of a sector is dropped. After a cut write this leaves only the sectors that
    // arrived whole.
    const std::uint64_t whole = data.size() / size * size;
    d.file->Write(first * size, data.first(static_cast<std::size_t>(whole)));
    const std::uint64_t count = whole / size;
    const std::uint64_t runBefore = d.drive.writtenRun;
    const bool tornBefore = d.drive.torn;
    if (first <= d.drive.writtenRun) {
        // The larger value is kept, so rewriting early sectors does not shrink the run. With a run
        // of 8, writing 4 sectors at 6 makes it 10, writing 2 at 2 leaves it at 8, and writing at
        // 12 leaves a gap.
        d.drive.writtenRun = std::max(d.drive.writtenRun, first + count);
    } else {
        d.drive.torn = true;  // a gap: not an image written from its start
    }
    if (cutShort) {
        // Set even if the bytes that arrived join up with the run. Later writes do not clear it;
        // erasing the drive with 0x2F does.
        d.drive.torn = true;
    }
    // What decides the next boot (a run begun, a tear) is saved before the command answers; a
    // run growing sector by sector is not, and waits for the next save (below).
    if (d.drive.torn != tornBefore || (runBefore == 0) != (d.drive.writtenRun == 0)) {
        // A run going from 0 to 8 sectors sets this flag; going on from 8 to 16 sets only
        // m_runDirty.
        m_dirty = true;
    } else if (d.drive.writtenRun != runBefore) {
        m_runDirty = true;
    }
}

void Player::HandleWriteSectors(Command& c) {
    std::uint64_t first = 0;
    OpenDrive* d = SectorRun(c, c.dataOut.size(), &first);
    if (d == nullptr) {
        return;
    }
    auto bytes = c.dataOut;
    if (c.unplugMidWrite) {
        // The cut may fall inside a sector. WriteDriveSectors drops the part and marks the drive
        // torn.
        bytes = bytes.first(
            static_cast<std::size_t>(std::min<std::uint64_t>(c.writeAllowed, bytes.size())));
    }
    WriteDriveSectors(*d, first, bytes, c.unplugMidWrite);
    c.answer.bytes = static_cast<std::uint32_t>(bytes.size());
}

// The vendor commands that change the player. Each case sets m_dirty itself where it alters saved
// state, so a new case must do so too.
void Player::HandleVendorOut(Command& c) {
    const std::uint8_t sub = c.cdb[1];
    if (!LevelAllows(sub)) {
        c.Illegal(0x20);
        return;
    }
    switch (sub) {
        case 0x06:
            HandleAllocate(c);
            return;
        case 0x07:
            HandleEraseMedia(c);
            return;
        case 0x23:
            HandleWriteSectors(c);
            return;
        case 0x20: {
            OpenDrive* d = FindByNumber(c.cdb[2]);
            if (d == nullptr) {
                c.Fail(kErrInvalidDriveNumber);
                return;
            }
            // The three parts are 16-bit big-endian numbers in CDB bytes 4 to 9.
            const Version v{static_cast<std::uint16_t>(Be(c.cdb, 4, 2)),
                            static_cast<std::uint16_t>(Be(c.cdb, 6, 2)),
                            static_cast<std::uint16_t>(Be(c.cdb, 8, 2))};
            if (c.cdb[3] == 7) {
                d->drive.componentVersion = v;
            } else if (c.cdb[3] == 8) {
                d->drive.productVersion = v;
            } else {
                // Any other selector is refused before m_dirty is set, and neither version has
                // changed.
                c.Fail(kErrInvalidDriveInfo);
                return;
            }
            m_dirty = true;
            return;
        }
        case 0x2F: {
            OpenDrive* d = FindByNumber(c.cdb[2]);
            if (d == nullptr) {
                c.Fail(kErrInvalidDriveNumber);
                return;
            }
            d->file->EraseAll();
            // Run and tear are reset together with the contents, so an image can be written anew
            // from sector 0. The drive keeps its place in the table and its versions.
            d->drive.writtenRun = 0;
            d->drive.torn = false;
            c.busyMs = 20;
            m_dirty = true;
            return;
        }
        case 0x31:
        case 0x42:
        case 0x44:
            HandleReset(c);
            return;
        case 0x41: {
            OpenDrive* janus = FindByTag(kTagJanus);
            if (janus == nullptr) {
                c.Fail(kErrDriveNotInitialized);
                return;
            }
            // Only the flag is cleared here; the contents of the store's drive are not touched.
            // Without such a drive the command fails above and the flag stays.
            m_janusCorrupt = false;
            c.busyMs = m_settings.janusInitMs;
            m_dirty = true;
            return;
        }
        case 0x43:
            // Media numbers 0 and 1 are accepted. The command changes no drive and only takes
            // time.
            if (c.cdb[2] > 1) {
                c.Fail(kErrInvalidMediaNumber);
                return;
            }
            c.busyMs = m_settings.dataStoreInitMs;
            return;
        default:
            c.Illegal(0x20);
    }
}

void Player::HandleEraseMedia(Command& c) {
    // Any nonzero value in byte 2 spares the licence store.
    const bool keepJanus = c.cdb[2] != 0;
    // Runs from the last drive to the first, so removing one does not shift those still to be
    // visited. The test comes before the decrement, which lets the unsigned index end at 0 and
    // copes with an empty list.
    for (std::size_t i = m_drives.size(); i-- > 0;) {
        const Drive& d = m_drives[i].drive;
        if (d.tag == kTagUpdater || (keepJanus && d.tag == kTagJanus)) {
            continue;
        }
        RemoveDrive(i);
    }
    // HandleAllocate refuses a new table until this is set.
    m_mediaErased = true;
    c.busyMs = m_settings.eraseMediaMs;
    m_dirty = true;
}

// Reads a table of 10-byte entries, checks and sizes all of them, and only then changes the
// drives, so a table refused by those checks leaves the player as it was.
void Player::HandleAllocate(Command& c) {
    const std::size_t count = c.cdb[2];
    const OpenDrive* updater = FindByTag(kTagUpdater);
    const OpenDrive* keptJanus = FindByTag(kTagJanus);
    // The updater and a kept licence store may outlast an erase; any other drive means that the
    // media is still in use.
    const bool hostDrivesLeft = std::any_of(
        m_drives.begin(), m_drives.end(),
        [](const OpenDrive& d) { return d.drive.tag != kTagUpdater && d.drive.tag != kTagJanus; });
    if (!m_mediaErased || hostDrivesLeft) {
        c.Fail(kErrMediaNotErased);
        return;
    }
    // Each entry has a type byte, a tag byte and an 8-byte big-endian size. Bytes beyond the last
    // entry are ignored.
    if (count == 0 || c.dataOut.size() < 10 * count) {
        c.Fail(kErrInvalidInformation);
        return;
    }
    // The updater is not in the host's table but takes up one of the places.
    if (count + (updater != nullptr ? 1 : 0) > m_settings.maxDrives) {
        c.Fail(kErrMaxDrives);
        return;
    }
    struct Request {
        std::uint8_t type;
        std::uint8_t tag;
        std::uint64_t size;
    };
    std::vector<Request> requests;
    for (std::size_t i = 0; i < count; ++i) {
        const Request r{c.dataOut[10 * i], c.dataOut[10 * i + 1], Be(c.dataOut, 10 * i + 2, 8)};
        if (r.type > kDriveNonVolatile) {
            c.Fail(kErrDriveTypeNotSupported);
            return;
        }
        // Tags must differ because FindByTag looks drives up by tag alone.
        const bool duplicate = std::any_of(requests.begin(), requests.end(),
                                           [&](const Request& o) { return o.tag == r.tag; });
        if (r.tag == kTagUpdater || duplicate) {
            c.Fail(kErrInvalidInformation);
            return;
        }
        requests.push_back(r);
    }
    // Sizes: whole sectors; hidden drives asked with 0 get the device's default; data drives
    // asked with 0 share what is left.
    std::uint64_t used = updater != nullptr ? updater->drive.sizeBytes : 0;
    std::uint64_t zeroData = 0;
    std::vector<std::uint64_t> sizes(count, 0);
    for (std::size_t i = 0; i < count; ++i) {
        const Request& r = requests[i];
        const std::uint64_t sector =
            r.type == kDriveData ? m_settings.dataSectorSize : m_settings.systemSectorSize;
        std::uint64_t size = r.size;
        if (r.tag == kTagJanus && keptJanus != nullptr) {
            // The kept store brings its own size, and the one asked for is ignored.
            size = keptJanus->drive.sizeBytes;
        } else if (size == 0 && r.type == kDriveHidden) {
            size =
                r.tag == kTagJanus ? m_settings.janusDefaultBytes : m_settings.settingsDefaultBytes;
        } else if (size == 0 && r.type == kDriveData) {
            // Its entry in sizes stays 0, which marks it for the sharing below.
            ++zeroData;
            continue;
        } else if (size == 0) {
            c.Fail(kErrMoreThanOneSector);
            return;
        }
        // Tested before rounding and adding, so a huge request cannot wrap either sum.
        if (size > m_settings.capacityBytes) {
            c.Fail(kErrAllocationTooLarge);
            return;
        }
        // Rounded up to whole sectors: 1000000 bytes with 512-byte sectors become 1954 sectors,
        // 1000448 bytes.
        sizes[i] = (size + sector - 1) / sector * sector;
        used += sizes[i];
    }
    // This has to come before the sharing, where capacity minus used would wrap if used were
    // larger.
    if (used > m_settings.capacityBytes) {
        c.Fail(kErrAllocationTooLarge);
        return;
    }
    if (zeroData > 0) {
        // An equal part of the rest, rounded down to whole sectors: 100 MiB left for two drives
        // gives 50 MiB each.
        const std::uint64_t share = (m_settings.capacityBytes - used) / zeroData /
                                    m_settings.dataSectorSize * m_settings.dataSectorSize;
        // Each sharing drive must get at least 64 sectors, which is 32 KiB with 512-byte sectors.
        if (share < 64ULL * m_settings.dataSectorSize) {
            c.Fail(kErrAllocationTooLarge);
            return;
        }
        for (std::size_t i = 0; i < count; ++i) {
            if (sizes[i] == 0) {
                sizes[i] = share;
            }
        }
    }
    // A licence store kept through the erase stays only when the new table asks for one.
    const bool keepJanus =
        keptJanus != nullptr && std::any_of(requests.begin(), requests.end(),
                                            [](const Request& r) { return r.tag == kTagJanus; });
    std::optional<Drive> janusDrive;
    for (std::size_t i = m_drives.size(); i-- > 0;) {
        if (m_drives[i].drive.tag == kTagJanus) {
            if (keepJanus) {
                janusDrive = m_drives[i].drive;
                // The record is copied, the file closed and the entry taken out without
                // RemoveDrive, so that AddDrive can take the same record with the same file name
                // in again below.
                m_drives[i].file->Close();
                m_drives.erase(m_drives.begin() + static_cast<std::ptrdiff_t>(i));
            } else {
                RemoveDrive(i);
            }
        }
    }
    // Numbers go on from the updater's: if it is 0, the table gets 1, 2 and so on. The number is
    // read before the loop because updater points into m_drives, whose entries move as drives are
    // added.
    std::uint8_t number =
        updater != nullptr ? static_cast<std::uint8_t>(updater->drive.number + 1) : 0;
    for (std::size_t i = 0; i < count; ++i) {
        const Request& r = requests[i];
        Drive d;
        if (r.tag == kTagJanus && janusDrive) {
            // The whole old record is taken over, its type and file included; only the number is
            // new.
            d = *janusDrive;
        } else {
            d.type = r.type;
            d.tag = r.tag;
            d.sizeBytes = sizes[i];
            d.sectorSize =
                r.type == kDriveData ? m_settings.dataSectorSize : m_settings.systemSectorSize;
            d.file = "drive-" + std::to_string(++m_fileCounter) + ".bin";
        }
        d.number = number++;
        std::string error;
        if (!AddDrive(d, error)) {
            c.Fail(0x0200);  // media hardware failure
            return;
        }
    }
    // From here on a second table is refused until the media is erased again.
    m_mediaErased = false;
    c.busyMs = 100;
    m_dirty = true;
}

// The player leaves the bus now and is due back after resetDelayMs: a reset at 5000 ms with a
// delay of 300 gives 5300. The sub-command decides the form it comes back in.
void Player::HandleReset(Command& c) {
    const std::uint8_t sub = c.cdb[1];
    const std::uint64_t at = c.nowMs + m_settings.resetDelayMs;
    if (sub == 0x31) {
        // BootForm chooses the form now, from the drives as they are at the time of the command.
        LeaveBus(BootForm(), at);
    } else if (sub == 0x42) {
        LeaveBus(m_settings.recoveryForm, at);
    } else {
        const OpenDrive* updater = FindByTag(kTagUpdater);
        // Checked before leaving the bus, so a missing or damaged updater gives an error and the
        // player stays connected in its present form.
        if (updater == nullptr || !ImageIntact(*updater)) {
            c.Fail(kErrDriveNotInitialized);
            return;
        }
        LeaveBus(Form::kUpdater, at);
    }
}

}  // namespace rksim
