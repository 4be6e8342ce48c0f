// Writing an image to its drive, reading it back for comparison, and the licence store's header.
// Every transfer is one chunk of at most 64 KiB; the image is read into the chunk from where
// its component keeps it (the program's bound image, or the image file), so the update holds
// one chunk of it (two while verifying), never the whole image. The write's reads are checked
// against the loaded image; the verify's need not be: they are compared with what the player
// holds, which the checked write put there.
#include <algorithm>
#include <memory>
#include <span>

#include "engine/system_drive.h"
#include "framework/progress.h"

namespace {

// How a run of sectors splits into commands.
struct RkTransferPlan {
    std::uint32_t sectors = 0;  // N
    std::uint32_t chunk = 0;    // C
    std::uint32_t full = 0;     // N / C
    std::uint32_t rest = 0;     // N mod C
    int Steps() const { return static_cast<int>(full + (rest != 0 ? 1 : 0)); }
    // Sectors of transfer k (the last one may be the rest).
    std::uint32_t SectorsOf(std::uint32_t k) const { return k < full ? chunk : rest; }
    std::uint32_t Transfers() const { return full + (rest != 0 ? 1 : 0); }
};

RkTransferPlan PlanFor(std::uint32_t sectors, std::uint32_t sectorSize) {
    RkTransferPlan plan;
    plan.sectors = sectors;
    plan.chunk = RkChunkSectors(sectorSize);
    plan.full = sectors / plan.chunk;
    plan.rest = sectors % plan.chunk;
    return plan;
}

// The chunk buffer for `bytes`: kept from the previous transfer when it has that size (every
// full chunk), made anew otherwise (the rest). False when it cannot be had.
bool ChunkBuffer(std::unique_ptr<CRkByteArray>& buffer, std::uint32_t bytes) {
    if (!buffer || buffer->GetCount() != bytes) {
        buffer.reset();
        buffer = std::make_unique<CRkByteArray>(bytes);
    }
    return buffer->GetErrorCode() == RKERR_SUCCESS;
}

}  // namespace

std::string CRkSystemDrive::DescribeDrive(const char* format) const {
    const std::string name = m_pComponent ? m_pComponent->GetFileName() : std::string();
    return RkFormatLog(format, name.c_str(), m_deviceEntry.driveNumber, m_deviceEntry.tag,
                       m_deviceEntry.type);
}

std::string CRkSystemDrive::DescribeFit() const {
    const std::string name = m_pComponent ? m_pComponent->GetFileName() : std::string();
    return RkFormatLog(
        "  The image %s (%llu bytes) is larger than Logical Drive %d (%llu bytes); it is not "
        "written.",
        name.c_str(), static_cast<unsigned long long>(GetImageSize()), m_deviceEntry.driveNumber,
        static_cast<unsigned long long>(m_deviceEntry.size));
}

RkResult CRkSystemDrive::CheckImageFits() {
    if (GetImageSize() == 0 || m_deviceEntry.driveNumber == kNoDriveNumber ||
        GetImageSize() <= m_deviceEntry.size) {
        return RKERR_SUCCESS;
    }
    Log(DescribeFit());
    return Fail(RKERR_IMAGE_TOO_LARGE);
}

RkResult CRkSystemDrive::Download(int* steps) {
    Log(DescribeDrive(" Writing %s to Logical Drive %d, tag: 0x%02x, type %d. "));
    CRkVersionInfo version;
    GetImageProductVersion(&version);
    RkResult rc = SetDeviceProductVersion(version);
    if (rc == RKERR_SUCCESS) {
        version = CRkVersionInfo();
        GetImageComponentVersion(&version);
        rc = SetDeviceComponentVersion(version);
    }
    if (rc == RKERR_SUCCESS) {
        rc = GetSectorSize(&m_sectorSize);
    }
    if (rc != RKERR_SUCCESS) {
        Log("   FAIL");
        return rc;
    }
    const std::uint32_t size = m_sectorSize;
    const auto sectors =
        static_cast<std::uint32_t>(m_pComponent ? m_pComponent->GetSizeInUnits(size) : 0);
    const RkTransferPlan plan = PlanFor(sectors, size);
    if (m_deviceEntry.driveNumber != kNoDriveNumber && sectors > m_deviceEntry.size / size) {
        // Never past the drive's end: the drive would be left with a torn image.
        Log(DescribeFit());
        return Fail(RKERR_IMAGE_TOO_LARGE);
    }
    if (steps != nullptr) {
        *steps = plan.Steps();
    }
    if (m_pEngine != nullptr) {
        m_pEngine->SetDriveStatus(kStatusWriteAppDriveBase, plan.Steps(), m_tableIndex);
        m_pEngine->SetTransferSize(std::uint64_t{plan.sectors} * size);
    }
    std::uint32_t written = 0;
    std::unique_ptr<CRkByteArray> chunk;
    for (std::uint32_t k = 0; k < plan.Transfers() && rc == RKERR_SUCCESS; ++k) {
        const std::uint32_t n = plan.SectorsOf(k);
        rc = ChunkBuffer(chunk, n * size) ? RKERR_SUCCESS : Fail(RKERR_NO_MEMORY);
        if (rc == RKERR_SUCCESS) {
            // Bytes past the image's end go out as 0xFF, the erased state of the media. An
            // image file changed since it was loaded fails here, before its last chunk.
            rc = m_pComponent->ReadChecked(std::uint64_t{written} * size, n * size, *chunk);
            rc = rc != RKERR_SUCCESS ? Fail(rc) : WriteSectors(written, n, *chunk);
        }
        if (rc == RKERR_SUCCESS) {
            written += n;
            Transferred(std::uint64_t{n} * size);
            KeepAlive();
        }
    }
    if (rc != RKERR_SUCCESS) {
        Log(RkFormatLog("  (FAIL) Wrote 0x%x(%d) of 0x%x(%d) sectors.", written, written,
                        plan.sectors, plan.sectors));
        return rc;
    }
    Log(RkFormatLog("  (PASS) Wrote 0x%x(%d) sectors.", plan.sectors, plan.sectors));
    return RKERR_SUCCESS;
}

std::uint64_t CRkSystemDrive::GetTransferBytes() const {
    const std::uint32_t size = m_sectorSize;
    if (!RkIsValidSectorSize(size)) {
        return 0;
    }
    const auto sectors =
        static_cast<std::uint32_t>(m_pComponent ? m_pComponent->GetSizeInUnits(size) : 0);
    return std::uint64_t{sectors} * size;
}

RkResult CRkSystemDrive::Verify() {
    Log(DescribeDrive(" Verifying %s on Logical Drive %d, tag: 0x%02x, type %d. "));
    const std::uint32_t size = m_sectorSize;
    if (!RkIsValidSectorSize(size)) {
        // Download has not asked the player for the sector size (or was refused it).
        Log("   FAIL");
        return Fail(RKERR_INVALID_DISK_INFO);
    }
    const auto sectors =
        static_cast<std::uint32_t>(m_pComponent ? m_pComponent->GetSizeInUnits(size) : 0);
    const RkTransferPlan plan = PlanFor(sectors, size);
    RkResult rc = RKERR_SUCCESS;
    std::uint32_t verified = 0;
    std::unique_ptr<CRkByteArray> expected;
    std::unique_ptr<CRkByteArray> actual;
    for (std::uint32_t k = 0; k < plan.Transfers() && rc == RKERR_SUCCESS; ++k) {
        const std::uint32_t n = plan.SectorsOf(k);
        if (!ChunkBuffer(expected, n * size) || !ChunkBuffer(actual, n * size)) {
            rc = Fail(RKERR_NO_MEMORY);
            break;
        }
        rc = m_pComponent->ReadPadded(std::uint64_t{verified} * size, n * size, *expected);
        rc = rc != RKERR_SUCCESS ? Fail(rc) : ReadSectors(verified, n, *actual);
        if (rc == RKERR_SUCCESS && expected->IsNotEqual(*actual)) {
            rc = Fail(RKERR_VERIFY_FAILED);
        }
        if (rc == RKERR_SUCCESS) {
            verified += n;
            Transferred(std::uint64_t{n} * size);
            KeepAlive();
        }
    }
    if (rc != RKERR_SUCCESS) {
        Log(RkFormatLog("  (FAIL) Verified 0x%x(%d) of 0x%x(%d) sectors.", verified, verified,
                        plan.sectors, plan.sectors));
        return rc;
    }
    Log(RkFormatLog("  (PASS) Verified 0x%x(%d) sectors.", plan.sectors, plan.sectors));
    return RKERR_SUCCESS;
}

RkResult CRkHiddenDataDrive::WriteJanusHeader(int* steps) {
    Log(RkFormatLog(" Writing JANUS header info to Logical Drive %d.", DriveNumber()));
    std::uint64_t count = 0;
    RkResult rc = GetSectorSize(&m_sectorSize);
    if (rc == RKERR_SUCCESS) {
        rc = GetSectorCount(&count);
    }
    if (rc == RKERR_SUCCESS &&
        (count == 0 || count > 0xFFFFFFFFull || count > m_deviceEntry.size / m_sectorSize)) {
        // The count is the player's word: it must describe a drive within its allocation.
        rc = Fail(RKERR_INVALID_DISK_INFO);
    }
    if (rc != RKERR_SUCCESS) {
        Log("   FAIL");
        return rc;
    }
    const auto sectors = static_cast<std::uint32_t>(count);
    for (std::size_t i = 0; i < 4; ++i) {
        m_janusHeader[kJanusCountOffset + i] = static_cast<std::uint8_t>(sectors >> (8 * i));
    }
    const std::uint32_t size = m_sectorSize;
    const RkTransferPlan plan = PlanFor(sectors, size);
    if (steps != nullptr) {
        *steps = plan.Steps();
    }
    if (m_pEngine != nullptr) {
        m_pEngine->SetDriveStatus(kStatusWriteDriveBase, plan.Steps(), m_tableIndex);
        m_pEngine->SetTransferSize(std::uint64_t{plan.sectors} * size);
    }
    std::uint32_t written = 0;
    for (std::uint32_t k = 0; k < plan.Transfers() && rc == RKERR_SUCCESS; ++k) {
        const std::uint32_t n = plan.SectorsOf(k);
        CRkByteArray chunk(n * size);
        rc = chunk.GetErrorCode() != RKERR_SUCCESS ? Fail(RKERR_NO_MEMORY) : RKERR_SUCCESS;
        if (rc == RKERR_SUCCESS) {
            const std::span<std::uint8_t> bytes = chunk.Bytes();
            std::fill(bytes.begin(), bytes.end(), std::uint8_t{0xFF});
            if (k == 0) {
                rc = chunk.WriteBytes(m_janusHeader, 0);
            }
        }
        if (rc == RKERR_SUCCESS) {
            rc = WriteSectors(written, n, chunk);
        }
        if (rc == RKERR_SUCCESS) {
            written += n;
            Transferred(std::uint64_t{n} * size);
            KeepAlive();
        }
    }
    if (rc != RKERR_SUCCESS) {
        Log(RkFormatLog("  (FAIL) Wrote 0x%x(%d) of 0x%x(%d) sectors.", written, written,
                        plan.sectors, plan.sectors));
    }
    return rc;
}
