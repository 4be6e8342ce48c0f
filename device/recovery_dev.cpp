#include "device/recovery_dev.h"

#include <algorithm>
#include <utility>

#include "config/config_info.h"

namespace {

constexpr std::uint8_t kTagUpdaterEntry = 0x01;  // the entry used when no 0xFF/0xFE entry exists

}  // namespace

CRkRecoveryDev::CRkRecoveryDev(const RkDeviceContext& context, RkBootRomSetup setup,
                               std::string_view objName)
    : CRkBootRomDevice(context, std::move(setup), objName) {}

RkResult CRkRecoveryDev::Open() {
    Close();
    if (m_context.pHost == nullptr || m_setup.pConfig == nullptr) {
        return Fail(RKERR_NO_RECOVERY_DEVICE, rk::kSysErrInvalid);
    }
    const bool byIds = m_context.pHost->Session().GetHostOsClass() == rk::HostOsClass::kOsLinux;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    m_setup.pConfig->GetRecoveryUsbIds(&vendorId, &productId);
    std::size_t number = 0;
    const auto accept = [&](const rk::RkUsbDeviceInfo& info) {
        if (info.kind != rk::RkUsbKind::kRecoveryBulk) {
            return false;
        }
        if (byIds) {
            return info.vendorId == vendorId && info.productId == productId;
        }
        return number++ < kMaxDeviceNumber;
    };
    const rk::RkSysError error =
        OpenFirstDevice(accept, &rk::IRkHostUsb::OpenBulkDevice, m_pDevice);
    if (error != rk::kSysOk) {
        return Fail(RKERR_NO_RECOVERY_DEVICE, error);
    }

    std::uint8_t entry = CRkConfigInfo::kNoEntry;
    if (m_setup.pConfig->FindUpdaterEntry(&entry) != RKERR_SUCCESS) {
        entry = m_setup.pConfig->FindEntryByTag(kTagUpdaterEntry);
    }
    if (const RkResult loaded = LoadImage(entry); loaded != RKERR_SUCCESS) {
        return loaded;
    }
    ClearError();
    Opened(RkDeviceMode::kModeRecovery);
    return RKERR_SUCCESS;
}

RkResult CRkRecoveryDev::Download() {
    if (!m_pDevice || !m_pImage) {
        return Fail(RKERR_INVALID_HANDLE);
    }
    const std::uint64_t size = m_pImage->GetPayloadSize();
    // An empty payload must stop here: its remainder is 0, and the decrement of fullBlocks below
    // would wrap around.
    if (size == 0) {
        return Fail(RKERR_FW_FILE_OPEN);
    }
    CRkByteArray block(kBlockSize);
    if (block.GetErrorCode() != RKERR_SUCCESS) {
        return Fail(RKERR_NO_MEMORY);
    }
    // Whole blocks first; a payload of whole blocks keeps its last one for the final write.
    std::uint64_t fullBlocks = size / kBlockSize;
    const auto rest = static_cast<std::uint32_t>(size % kBlockSize);
    // With 10000 bytes the loop sends 2 blocks and the final write 1808 bytes from offset 8192.
    // With 8192 bytes the loop sends 1 block and the final write a full 4096.
    if (rest == 0) {
        --fullBlocks;
    }
    for (std::uint64_t i = 0; i < fullBlocks; ++i) {
        if (const RkResult read = m_pImage->ReadPadded(kBlockSize * i, kBlockSize, block);
            read != RKERR_SUCCESS) {
            return Fail(read);
        }
        if (const RkResult written = WriteBlock(block.Bytes()); written != RKERR_SUCCESS) {
            return written;
        }
    }
    // The buffer still holds the previous block, which must not show through behind a short tail.
    std::fill(block.Bytes().begin(), block.Bytes().end(), std::uint8_t{0});
    if (const RkResult read = m_pImage->ReadPadded(kBlockSize * fullBlocks, kBlockSize, block);
        read != RKERR_SUCCESS) {
        return Fail(read);
    }
    return WriteBlock(block.Bytes().first(rest == 0 ? kBlockSize : rest));
}

void CRkRecoveryDev::Close() {
    m_open = false;
    m_pImage.reset();
    m_pDevice.reset();
}

RkResult CRkRecoveryDev::WriteBlock(std::span<const std::uint8_t> block) {
    std::uint32_t transferred = 0;
    const rk::RkSysError error = m_pDevice->Write(block, kWriteTimeoutMs, transferred);
    // Tested first, because the general check below would report a timeout as RKERR_FW_FILE_WRITE.
    if (error == rk::kSysErrTimedOut) {
        return Fail(RKERR_DEVICE_TIMEOUT, error);
    }
    if (error != rk::kSysOk || transferred != block.size()) {
        return Fail(RKERR_FW_FILE_WRITE, error);
    }
    return RKERR_SUCCESS;
}
