// The player's logical drives as the updater models them: a common base that knows its entry of
// the drive table, the entry the player reports and the entry the updater will request, and that
// sends the per-drive vendor commands (sector size and count, erase, sector and whole-drive
// transfers). System and hidden data drives are in system_drive.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "device/scsi.h"
#include "engine/engine_context.h"
#include "framework/base.h"
#include "framework/byte_array.h"
#include "protocol/allocation_table.h"
#include "protocol/sector_commands.h"

// Drive tags of this product.
inline constexpr std::uint8_t kTagDataDrive = 0x0A;  // + 16 n for data drive n
inline constexpr std::uint8_t kTagJanus = 0x0B;
inline constexpr std::uint8_t kTagSettings = 0x0C;
inline constexpr std::uint8_t kTagPrimaryImage = 0x50;
inline constexpr std::uint8_t kTagUpdaterDrive = 0xFE;
inline constexpr std::uint8_t kTagUpdaterEntry = 0xFF;

// Every transfer moves at most this many bytes per command.
inline constexpr std::uint32_t kChunkBytes = 0x10000;
// Sector sizes the updater accepts from the player: powers of two in this range. Anything else
// would divide by zero or make one command carry more than a chunk.
inline constexpr std::uint32_t kMinSectorSize = 512;
inline constexpr std::uint32_t kMaxSectorSize = 65536;

constexpr bool RkIsValidSectorSize(std::uint32_t size) {
    return size >= kMinSectorSize && size <= kMaxSectorSize && (size & (size - 1)) == 0;
}
// Sectors per command for a valid sector size (at least 1).
constexpr std::uint32_t RkChunkSectors(std::uint32_t sectorSize) {
    return sectorSize >= kChunkBytes || sectorSize == 0 ? 1 : kChunkBytes / sectorSize;
}

class CRkDrive : public CRkBase {
public:
    static constexpr std::uint8_t kNoDriveNumber = 0xFF;

    explicit CRkDrive(std::string_view objName) : CRkBase(objName) {}
    CRkDrive(const CRkDrive&) = delete;
    CRkDrive& operator=(const CRkDrive&) = delete;
    ~CRkDrive() override = default;

    // A system drive drops its firmware component; a data drive has none.
    virtual void ReleaseComponent() = 0;
    // Binds the drive to its transport and engine and takes the player's entry (null: none).
    virtual RkResult Initialize(CRkScsi* transport, const RkEngineContext* engine,
                                const AllocationEntry* deviceEntry) = 0;

    // Copies the request entry out; a null destination is ignored. Returns 0.
    RkResult GetRequestEntry(AllocationEntry* out) const;
    RkResult SetTableIndex(std::uint8_t index) {
        m_tableIndex = index;
        return RKERR_SUCCESS;
    }
    std::uint8_t GetTableIndex() const { return m_tableIndex; }
    std::uint8_t GetTag() const { return m_requestEntry.tag; }
    void SetTag(std::uint8_t tag) { m_requestEntry.tag = tag; }

    // Copy the 11-byte entry in; null is ignored. Return 0.
    RkResult SetRequestEntry(const AllocationEntry* entry);
    RkResult SetDeviceEntry(const AllocationEntry* entry);
    const AllocationEntry& GetDeviceEntry() const { return m_deviceEntry; }
    const AllocationEntry& GetRequest() const { return m_requestEntry; }

    // The player's sector size for the drive. A size that is not a power of two from 512 to
    // 65536 is refused with RKERR_INVALID_DISK_INFO and `out` keeps its value.
    RkResult GetSectorSize(std::uint32_t* out);
    RkResult GetSectorCount(std::uint64_t* out);
    // Logs " Erasing Logical Drive %d." and erases the drive on the player.
    RkResult Erase();

    // One sector command each, with the sector size last asked for. The command is kept for
    // the next chunk of as many sectors (its block and its response array with it): a transfer
    // allocates nothing per chunk. A write of exactly the command's sectors sends them from
    // `source` itself; a shorter source goes out through a block of its own, zero-padded.
    RkResult ReadSectors(std::uint64_t firstSector, std::uint32_t sectorCount,
                         CRkByteArray& destination);
    RkResult WriteSectors(std::uint64_t firstSector, std::uint32_t sectorCount,
                          const CRkByteArray& source);
    // The whole drive into `destination`, in chunks; never more than the destination holds
    // (a drive larger than the destination is read only as far as the destination goes).
    // RKERR_SCSI_COMMAND when the drive reports no sectors.
    RkResult ReadAll(CRkByteArray& destination);
    // `source` onto the drive from sector 0, in chunks: at most the drive's sectors and never
    // past the source's end; a last partial sector is padded with 0xFF.
    RkResult WriteAll(const CRkByteArray& source);

    std::uint32_t GetStoredSectorSize() const { return m_sectorSize; }
    CRkScsi* GetTransport() const { return m_pTransport; }
    void SetTransport(CRkScsi* transport) { m_pTransport = transport; }
    const RkEngineContext* GetEngine() const { return m_pEngine; }

protected:
    // The drive's sector count, and its sector size into m_sectorSize: what a whole-drive
    // transfer asks first.
    RkResult QueryCountAndSize(std::uint64_t& count);
    void Bind(CRkScsi* transport, const RkEngineContext* engine, const AllocationEntry* entry);
    std::uint8_t DriveNumber() const { return m_deviceEntry.driveNumber; }
    void Log(std::string_view text) const;
    void KeepAlive() const;
    // `bytes` more of the image transfer under way have moved.
    void Transferred(std::uint64_t bytes) const;
    // Stores a failure the drive itself found and records the drive in the error record.
    RkResult Fail(RkResult code);

    std::uint8_t m_tableIndex = 0xFF;
    CRkScsi* m_pTransport = nullptr;             // not owned
    const RkEngineContext* m_pEngine = nullptr;  // not owned
    std::uint32_t m_sectorSize = 0;
    AllocationEntry m_deviceEntry;
    AllocationEntry m_requestEntry;

private:
    // What a kept sector command was made for.
    struct CommandShape {
        std::uint8_t drive = 0;
        std::uint32_t sectorSize = 0;
        std::uint32_t sectorCount = 0;
        friend bool operator==(const CommandShape&, const CommandShape&) = default;
    };
    std::unique_ptr<CRkReadLogicalDriveSector> m_pRead;
    CommandShape m_readShape;
    std::unique_ptr<CRkWriteLogicalDriveSector> m_pWrite;
    CommandShape m_writeShape;
};

// The drive that carries the user's FAT file system. Besides the vendor commands it is reached
// as the host's volume: the formatter writes and reads its sectors through the transport's open
// handle (the volume or the whole physical drive, whichever the transport has open).
class CRkDataDrive : public CRkDrive {
public:
    CRkDataDrive();
    void ReleaseComponent() override {}
    RkResult Initialize(CRkScsi* transport, const RkEngineContext* engine,
                        const AllocationEntry* deviceEntry) override;

    // The transport's drive letter; 0 without a transport.
    std::uint16_t GetVolumeLetter() const;
    // The transport's raw sector transfers; RKERR_DEVICE_NOT_INITIALIZED without a transport.
    RkResult WriteVolumeSectors(const CRkByteArray& source, std::uint32_t sectorCount,
                                std::uint64_t firstSector, std::uint32_t sectorSize);
    RkResult ReadVolumeSectors(CRkByteArray& destination, std::uint32_t sectorCount,
                               std::uint64_t firstSector, std::uint32_t sectorSize);
    // READ CAPACITY of the unit behind the transport: its last block address and block length.
    // Both stay as they were unless the whole answer arrived.
    RkResult ReadCapacity(std::uint32_t* lastBlockAddress, std::uint32_t* blockLength);
};
