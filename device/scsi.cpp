/*
 * Runs the protocol's command objects over a transport whose actual exchange, ExecuteCdb, is left
 * to the implementation. SendCommand builds the CDB, passes it on with its data through
 * ExecuteCdbParts and gives the response back to the command. LogSending and CompleteCdb serve
 * implementations before and after the exchange; CompleteCdb turns the host's outcome into a
 * result and a filled response. Host failures and refusals found there go through Record into the
 * engine's error record, while requests turned down before sending just return their code.
 */
#include "device/scsi.h"

#include <algorithm>
#include <cstdio>

#include "protocol/info_commands.h"
#include "protocol/media_info.h"
#include "protocol/scsi_commands.h"

namespace {

// The player's vendor-specific sense key: its own error code is in ASC / ASCQ.
constexpr std::uint8_t kVendorSenseKey = 0x09;
// Offsets into fixed-format sense data; the 16-bit read at 12 takes in ASCQ at byte 13 as well.
constexpr std::uint32_t kSenseKeyOffset = 2;
constexpr std::uint32_t kSenseAscOffset = 12;
constexpr std::uint32_t kMaxSenseBytes = 255;

// Text beyond 159 characters is cut off; snprintf still terminates it.
template <class... Args>
std::string Format(const char* format, Args... args) {
    char line[160];
    std::snprintf(line, sizeof line, format, args...);
    return line;
}

}  // namespace

CRkScsi::CRkScsi(const RkDeviceContext& context, std::string_view objName)
    : CRkBase(objName), m_context(context) {}

RkResult CRkScsi::SendCommand(CRkDdiApi& command) {
    const RkResult built = command.GetErrorCode();
    if (built != RKERR_SUCCESS) {
        return built;
    }
    RkResult rc = command.BuildCdb();
    if (rc != RKERR_SUCCESS) {
        return rc;
    }
    const std::span<const std::uint8_t> block = command.GetCdb().Bytes();
    const std::span<const std::uint8_t> dataOut = command.GetDataOut();
    if (command.GetCdbLength() > block.size() || dataOut.size() != command.GetDataOutLength()) {
        return RKERR_INVALID_REQUEST;  // a lent data phase that was never lent
    }
    const auto cdbLength = static_cast<std::uint8_t>(command.GetCdbLength());
    if (command.IsWrite()) {
        CRkByteArray none(0);  // nothing comes back
        return ExecuteCdbParts(block.first(cdbLength), dataOut, true, none, command.GetTimeout());
    }
    // Not cleared: a successful exchange writes every byte of it (or shortens it to what came).
    std::unique_ptr<CRkByteArray> response = command.TakeResponseArray();
    // The array belongs to this function from here on. Only a successful exchange gives it back
    // through AdoptResponse; after a failure it is destroyed on return.
    if (!response) {
        return RKERR_NO_MEMORY;
    }
    rc = ExecuteCdbParts(block.first(cdbLength), dataOut, false, *response, command.GetTimeout());
    if (rc != RKERR_SUCCESS) {
        return rc;
    }
    return command.AdoptResponse(std::move(response));
}

RkResult CRkScsi::ExecuteCdbParts(std::span<const std::uint8_t> cdb,
                                  std::span<const std::uint8_t> dataOut, bool writing,
                                  CRkByteArray& response, std::uint32_t timeoutSeconds) {
    // Both limits protect the casts below: the CDB length has to fit 8 bits and the total the
    // array's 32-bit count.
    if (cdb.size() > 16 || cdb.size() + dataOut.size() > UINT32_MAX) {
        return RKERR_INVALID_REQUEST;
    }
    // Needs no clearing, since the two copies fill every byte: a 10-byte CDB with 512 data bytes
    // makes 522, the data starting at offset 10.
    CRkByteArray block(static_cast<std::uint32_t>(cdb.size() + dataOut.size()), RkForOverwrite{});
    if (block.GetErrorCode() != RKERR_SUCCESS) {
        return RKERR_NO_MEMORY;
    }
    std::copy(cdb.begin(), cdb.end(), block.Data());
    std::copy(dataOut.begin(), dataOut.end(), block.Data() + cdb.size());
    return ExecuteCdb(block, static_cast<std::uint8_t>(cdb.size()), writing, response,
                      timeoutSeconds);
}

RkResult CRkScsi::WriteSectors(const CRkByteArray& source, std::uint32_t sectorCount,
                               std::uint64_t firstSector, std::uint32_t sectorSize) {
    // Without this check the casts below would wrap: first sector 0x100000000 would become 0 and
    // the data would go to the start of the drive.
    if (firstSector > 0xFFFFFFFFull || sectorCount > 0xFFFF) {
        return RKERR_INVALID_REQUEST;
    }
    CRkWrite command(static_cast<std::uint32_t>(firstSector),
                     static_cast<std::uint16_t>(sectorCount), sectorSize);
    if (command.GetErrorCode() != RKERR_SUCCESS) {
        return command.GetErrorCode();
    }
    const RkResult rc = command.SetData(source);
    return rc != RKERR_SUCCESS ? rc : SendCommand(command);
}

RkResult CRkScsi::ReadSectors(CRkByteArray& destination, std::uint32_t sectorCount,
                              std::uint64_t firstSector, std::uint32_t sectorSize) {
    // The same limits as for writing; a count of 0x10000 would otherwise be cast to 0.
    if (firstSector > 0xFFFFFFFFull || sectorCount > 0xFFFF) {
        return RKERR_INVALID_REQUEST;
    }
    CRkRead command(static_cast<std::uint32_t>(firstSector),
                    static_cast<std::uint16_t>(sectorCount), sectorSize);
    // The lambda runs only after a successful exchange, so a failed read never reaches
    // `destination`.
    return RkExchange(this, command, [&](const CRkRead& c) { return c.GetData(&destination); });
}

RkResult CRkScsi::WritePartitionTable(const rk::RkDiskGeometry& /*geometry*/,
                                      std::uint32_t /*hiddenSectors*/) {
    return NotSupported();
}

RkResult CRkScsi::GetDriveLayout(rk::RkDriveLayout* /*out*/) {
    return NotSupported();
}

RkResult CRkScsi::OpenPhysicalDrive(std::uint16_t /*matchIndex*/, std::uint16_t /*recoveryFlag*/) {
    return NotSupported();
}

RkResult CRkScsi::OpenVolumeDisk(std::uint16_t /*recoveryFlag*/) {
    return NotSupported();
}

RkResult CRkScsi::CountMatchingDevices(std::uint16_t /*recoveryFlag*/, std::uint32_t* /*count*/) {
    return NotSupported();
}

RkResult CRkScsi::NotSupported() {
    // Record clears this object's own codes again, so the failure lives on in the return value and
    // the engine's error record.
    Record(RKERR_NOT_SUPPORTED, rk::kSysErrNotSupported);
    return RKERR_NOT_SUPPORTED;
}

// The answer goes to `out` alone; m_protocolMajor is not updated here. Major and minor each send a
// command of their own, so reading both takes two exchanges.
RkResult CRkScsi::GetProtocolMajor(std::uint8_t* out) {
    CRkGetProtocolVersion command;
    return RkExchange(this, command,
                      [&](const CRkGetProtocolVersion& c) { return c.GetMajor(out); });
}

RkResult CRkScsi::GetProtocolMinor(std::uint8_t* out) {
    CRkGetProtocolVersion command;
    return RkExchange(this, command,
                      [&](const CRkGetProtocolVersion& c) { return c.GetMinor(out); });
}

RkResult CRkScsi::GetUpdateCapable(bool* out) {
    CRkGetLogicalMediaInfo command(kMediaInfoUpdateCapable);
    return RkExchange(this, command,
                      [&](const CRkGetLogicalMediaInfo& c) { return c.GetUpdateCapable(out); });
}

void CRkScsi::SetSenseData(std::span<const std::uint8_t> bytes) {
    const auto count =
        static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size(), kMaxSenseBytes));
    auto sense = std::make_unique<CRkByteArray>(count);
    // Bytes are written only when the array came out at the full size asked for.
    if (sense->GetCount() == count) {
        sense->WriteBytes(bytes.first(count), 0);
    }
    // Replaces the earlier bytes even when `bytes` is empty, so a refusal without sense data does
    // not show the text of the command before it.
    m_pSense = std::move(sense);
}

std::string CRkScsi::GetSenseText() const {
    if (!m_pSense || m_pSense->GetCount() == 0) {
        return {};
    }
    const CRkByteArray& sense = *m_pSense;
    std::uint8_t key = 0;
    std::uint16_t deviceCode = 0;
    // The checks run in order and stop at the first that fails, which leads to the hex form. With
    // key 0x09 and bytes 12 and 13 holding 0x12 and 0x34, deviceCode is 0x1234.
    const bool vendorCode = sense.GetAt(kSenseKeyOffset, &key) == RKERR_SUCCESS &&
                            key == kVendorSenseKey &&
                            sense.ReadUInt16BE(&deviceCode, kSenseAscOffset) == RKERR_SUCCESS;
    if (!vendorCode || m_context.pResource == nullptr) {
        return sense.ToHexString();
    }
    std::string text;
    const RkResult rc = m_context.pResource->GetDeviceErrorText(deviceCode, &text, kTextDisplay);
    if (text.empty()) {
        // A catalogue without the code's text (a table that could not be loaded) must not
        // make the player's answer vanish from the details: the bytes stand for it.
        return sense.ToHexString();
    }
    // The text alone would not show which code the player sent, so the bytes are added on a line
    // of their own.
    if (rc == RKERR_UNDEFINED_SENSE_CODE) {
        text += "\n";
        text += sense.ToHexString();
    }
    return text;
}

void CRkScsi::LogSending(std::span<const std::uint8_t> cdb, std::uint32_t timeoutSeconds) {
    if (m_context.pLogger == nullptr) {
        return;
    }
    // A CDB too short to have one of these bytes is logged with 0 in its place.
    const unsigned op = cdb.size() > 0 ? cdb[0] : 0;
    const unsigned b1 = cdb.size() > 1 ? cdb[1] : 0;
    const unsigned b2 = cdb.size() > 2 ? cdb[2] : 0;
    // Written on the stack: a line for every command of a transfer costs no allocation.
    char line[160];
    int n = 0;
    // For the vendor opcodes the first byte tells only read from write, so the line shows the two
    // bytes after it instead.
    if (op == kVendorRead || op == kVendorWrite) {
        n = std::snprintf(line, sizeof line,
                          "    Sending Vendor-Specific SCSI %s cmd: 0x%02x(%u), type: "
                          "0x%02x(%u), timeout: %u seconds.",
                          op == kVendorRead ? "Read" : "Write", b1, b1, b2, b2, timeoutSeconds);
    } else {
        n = std::snprintf(line, sizeof line,
                          "    Sending Formal SCSI cmd: 0x%02x(%u), timeout: %u seconds.", op, op,
                          timeoutSeconds);
    }
    // snprintf returns the length the full text would need, or a negative value on error. The
    // clamp keeps the view inside the 160-byte buffer and leaves out the terminator.
    Log(std::string_view(line, static_cast<std::size_t>(std::clamp(n, 0, 159))));
}

RkResult CRkScsi::CompleteCdb(const RkCdbOutcome& outcome, CRkByteArray& response) {
    // Checked before the SCSI status, so a host failure wins when both are set. It leaves the
    // sense bytes of an earlier refusal in place.
    if (outcome.systemError != 0) {
        Log(Format("     FAILED! error: 0x%08X(%d)", outcome.systemError,
                   static_cast<int>(outcome.systemError)));
        Record(RKERR_DEVICE_IO, outcome.systemError);
        return RKERR_DEVICE_IO;
    }
    if (outcome.scsiStatus != 0) {
        std::string line = "     SCSI SENSE ERROR! data:";
        for (const std::uint8_t b : outcome.sense) {
            line += Format(" %02X", unsigned{b});
        }
        Log(line);
        // Must come before GetSenseText, which reads the stored copy and not the outcome.
        SetSenseData(outcome.sense);
        const std::string text = GetSenseText();
        // The system error is 0 because the host carried out the request; it was the device that
        // refused it.
        Record(RKERR_SCSI_COMMAND, 0, &text);
        return RKERR_SCSI_COMMAND;
    }
    // Bytes beyond the size of the response are dropped: with room for 512 and 600 reported, 512
    // are kept.
    const std::size_t arrived = std::min<std::size_t>(outcome.dataIn.size(), response.GetCount());
    // A transport may have read straight into the response.
    const bool inPlace = arrived != 0 && outcome.dataIn.data() == response.Data();
    // With room for 64 bytes and 36 arrived, the caller gets a new array of 36, so its count tells
    // how much is valid.
    if (arrived < response.GetCount()) {
        CRkByteArray shorter(static_cast<std::uint32_t>(arrived), RkForOverwrite{});
        if (shorter.GetErrorCode() != RKERR_SUCCESS) {
            return RKERR_NO_MEMORY;
        }
        const RkResult rc = shorter.WriteBytes(outcome.dataIn.first(arrived), 0);
        // Only now may the old array go: dataIn can point into it, so the copy has to be finished
        // first.
        response = std::move(shorter);
        return rc;
    }
    // Data already read into the response is not copied onto itself.
    return inPlace ? RKERR_SUCCESS : response.WriteBytes(outcome.dataIn.first(arrived), 0);
}

// For a 522-byte block with a 10-byte CDB and an empty response the result is 512. The comparison
// keeps the unsigned subtraction from wrapping when the block is shorter than cdbLength.
std::uint32_t CRkScsi::TransferLength(const CRkByteArray& cdbData, std::uint8_t cdbLength,
                                      const CRkByteArray& response) {
    const std::uint32_t dataOut =
        cdbData.GetCount() > cdbLength ? cdbData.GetCount() - cdbLength : 0;
    return std::max(response.GetCount(), dataOut);
}

void CRkScsi::Record(RkResult code, std::uint32_t systemError, const std::string* text) {
    // The error record is handed this object and not the codes, so they have to be set before the
    // save and cleared only after it.
    SetError(code, systemError);
    if (m_context.pError != nullptr) {
        if (text != nullptr) {
            m_context.pError->SaveStatusWithText(*this, *text);
        } else {
            m_context.pError->SaveStatus(*this);
        }
    }
    ClearError();
}

void CRkScsi::Log(std::string_view text) const {
    if (m_context.pLogger != nullptr) {
        m_context.pLogger->Log(text);
    }
}
