// The abstract SCSI transport to the player in its mass-storage forms. It executes the command
// objects of the protocol (SendCommand), keeps the sense data of the last failed command and
// turns it into a text for the error details, and offers sector and volume operations. The
// host-backed implementation supplies ExecuteCdb and the volume side.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "device/device_context.h"
#include "framework/base.h"
#include "framework/byte_array.h"
#include "platform/host.h"
#include "protocol/ddi_api.h"

// The open volume or physical drive, as the host names it; all bits set when closed.
using RkDeviceHandle = std::intptr_t;
inline constexpr RkDeviceHandle kInvalidDeviceHandle = -1;

// What the host reports for one executed CDB.
struct RkCdbOutcome {
    std::uint32_t systemError = 0;         // non-zero: the request failed in the host
    std::uint8_t scsiStatus = 0;           // non-zero: the device refused the command
    std::span<const std::uint8_t> sense;   // sense bytes returned with a refusal
    std::span<const std::uint8_t> dataIn;  // the bytes that arrived (reading commands)
};

class CRkScsi : public CRkBase {
public:
    CRkScsi(const RkDeviceContext& context, std::string_view objName);
    CRkScsi(const CRkScsi&) = delete;
    CRkScsi& operator=(const CRkScsi&) = delete;
    // Implementations close an open handle in their own destructor.
    ~CRkScsi() override = default;

    virtual RkResult Open() = 0;
    virtual RkResult LockVolume() = 0;
    virtual RkResult Noop() = 0;
    virtual RkResult PrepareVolume() = 0;
    virtual RkResult UnlockVolume() = 0;
    virtual RkResult Close() = 0;
    virtual RkResult DismountVolume() = 0;
    // Through WRITE(10) / READ(10); a first sector beyond 32 bits or more than 0xFFFF sectors
    // cannot be expressed there and is refused with RKERR_INVALID_REQUEST, nothing sent.
    virtual RkResult WriteSectors(const CRkByteArray& source, std::uint32_t sectorCount,
                                  std::uint64_t firstSector, std::uint32_t sectorSize);
    virtual RkResult ReadSectors(CRkByteArray& destination, std::uint32_t sectorCount,
                                 std::uint64_t firstSector, std::uint32_t sectorSize);
    // The disk records are the host seam's. A transport that has no partition table, drive
    // layout or physical drives keeps these defaults: RKERR_NOT_SUPPORTED, recorded with the
    // system error kSysErrNotSupported, so that a caller never takes them for done.
    virtual RkResult WritePartitionTable(const rk::RkDiskGeometry& geometry,
                                         std::uint32_t hiddenSectors);
    virtual RkResult GetDriveGeometry(rk::RkDiskGeometry* out) = 0;
    virtual RkResult GetDriveLayout(rk::RkDriveLayout* out);
    virtual RkResult OpenPhysicalDrive(std::uint16_t matchIndex, std::uint16_t recoveryFlag);
    // Opens the whole physical drive that holds the volume of the transport's drive letter, in
    // place of the volume; it must still answer with the player's identity (the updater's when
    // `recoveryFlag` is set), else RKERR_DEVICE_NOT_FOUND and nothing stays open. Finding the
    // drive through its volume, never by the identity alone, keeps another player of the same
    // identity out of reach.
    virtual RkResult OpenVolumeDisk(std::uint16_t recoveryFlag);
    // How many devices (players) show a volume that answers with the player's identity (and, in
    // the normal form, sits on the player's USB ids). The open handle is not touched.
    virtual RkResult CountMatchingDevices(std::uint16_t recoveryFlag, std::uint32_t* count);
    virtual RkResult FindDrive(std::uint16_t matchIndex, std::uint16_t recoveryFlag) = 0;
    // Builds the command's CDB, executes it and, for a reading command, hands the response to
    // the command. A command that carries an error from its construction is not sent.
    virtual RkResult SendCommand(CRkDdiApi& command);
    // Executes one CDB: the first cdbLength bytes of cdbData are the CDB, the rest is the data
    // for the device. The response array is filled with what arrived and shortened to it.
    virtual RkResult ExecuteCdb(const CRkByteArray& cdbData, std::uint8_t cdbLength, bool writing,
                                CRkByteArray& response, std::uint32_t timeoutSeconds) = 0;
    // The same with the CDB and the data for the device apart (SendCommand's way: a command's
    // lent data is not behind its CDB). Here they are put together for ExecuteCdb; a transport
    // that sends them from where they are overrides this.
    virtual RkResult ExecuteCdbParts(std::span<const std::uint8_t> cdb,
                                     std::span<const std::uint8_t> dataOut, bool writing,
                                     CRkByteArray& response, std::uint32_t timeoutSeconds);
    // Forgets the handle without closing it: after a reset the player has left the bus.
    virtual void MarkHandleInvalid() { m_hDevice = kInvalidDeviceHandle; }

    // Called on the caller's thread between the waits of a command that runs on the
    // transport's I/O worker (about every 100 ms of host time, after the progress keep-alive),
    // with the host time the command has run so far. A transport that runs commands on the
    // calling thread never calls it. Null: none.
    using WaitObserver = std::function<void(std::uint64_t elapsedMs)>;
    void SetWaitObserver(WaitObserver observer) { m_waitObserver = std::move(observer); }

    // The commands the drive search sends through the transport itself.
    RkResult GetProtocolMajor(std::uint8_t* out);
    RkResult GetProtocolMinor(std::uint8_t* out);
    RkResult GetUpdateCapable(bool* out);

    // Keeps the sense bytes of a failed command (at most 255 of them).
    void SetSenseData(std::span<const std::uint8_t> bytes);
    const CRkByteArray* GetSenseData() const { return m_pSense.get(); }
    // The details text of the last failed command: the player's own error text for a
    // vendor-specific sense key, else the bytes as "0x70, 0x0, ...". Never empty while there
    // are sense bytes: a code the catalogue gives no text for shows the bytes too. Without
    // sense bytes (a refusal that brought none) it is empty.
    std::string GetSenseText() const;

    std::uint16_t GetDriveLetter() const { return m_driveLetter; }
    void SetDriveLetter(std::uint16_t letter) { m_driveLetter = letter; }
    RkDeviceHandle GetDeviceHandle() const { return m_hDevice; }
    bool IsOpen() const { return m_hDevice != kInvalidDeviceHandle; }
    std::uint8_t GetFoundProtocolMajor() const { return m_foundProtocolMajor; }
    // The version GetProtocolMajor / GetProtocolMinor reported to the drive search.
    std::uint8_t GetReportedProtocolMajor() const { return m_protocolMajor; }
    std::uint8_t GetReportedProtocolMinor() const { return m_protocolMinor; }
    const RkDeviceContext& GetContext() const { return m_context; }

protected:
    // Writes the "Sending ..." line of a CDB about to go out.
    void LogSending(std::span<const std::uint8_t> cdb, std::uint32_t timeoutSeconds);
    // Turns what the host reported into the result: a host failure is logged and recorded as
    // RKERR_DEVICE_IO; a refusal logs the sense bytes, keeps them and is recorded as
    // RKERR_SCSI_COMMAND with the sense text; otherwise the data is copied into the response,
    // which is shortened when fewer bytes arrived than it holds.
    RkResult CompleteCdb(const RkCdbOutcome& outcome, CRkByteArray& response);
    // Bytes that travel with a CDB: the larger of the response and the data behind the CDB.
    static std::uint32_t TransferLength(const CRkByteArray& cdbData, std::uint8_t cdbLength,
                                        const CRkByteArray& response);
    // Stores the codes, records this transport in the engine's error record (with `text` when
    // given) and clears the codes again so that the next operation starts clean.
    void Record(RkResult code, std::uint32_t systemError, const std::string* text = nullptr);
    // Records and returns RKERR_NOT_SUPPORTED for an operation this transport does not have.
    RkResult NotSupported();
    void Log(std::string_view text) const;

    void SetDeviceHandle(RkDeviceHandle handle) { m_hDevice = handle; }
    const WaitObserver& GetWaitObserver() const { return m_waitObserver; }

    // Set by the drive search: the level of the player it found, and what the player reported.
    std::uint8_t m_foundProtocolMajor = 0;
    std::uint8_t m_protocolMajor = 0;
    std::uint8_t m_protocolMinor = 0;

private:
    RkDeviceContext m_context;
    std::uint16_t m_driveLetter = 0;
    RkDeviceHandle m_hDevice = kInvalidDeviceHandle;
    std::unique_ptr<CRkByteArray> m_pSense;
    WaitObserver m_waitObserver;
};

// The calling pattern of every one-command operation: a command that could not be built
// returns its code unsent; otherwise it is sent and, when that succeeded, decoded by `decode`.
template <class Command, class Decode>
RkResult RkExchange(CRkScsi* transport, Command& command, Decode&& decode) {
    const RkResult built = command.GetErrorCode();
    if (built != RKERR_SUCCESS) {
        return built;
    }
    if (transport == nullptr) {
        return RKERR_DEVICE_NOT_INITIALIZED;
    }
    const RkResult sent = transport->SendCommand(command);
    return sent != RKERR_SUCCESS ? sent : decode(command);
}
