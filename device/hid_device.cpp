#include "device/hid_device.h"

#include <algorithm>
#include <utility>

#include "config/config_info.h"

namespace {

constexpr std::uint8_t kTagUpdater = 0xFF;
constexpr std::uint8_t kTagUpdaterEntry = 0x01;  // the entry used when no 0xFF entry exists
constexpr std::uint32_t kCommandTag = 1;
constexpr std::uint8_t kCommandDownload = 0x02;

void PutLe32(std::span<std::uint8_t> at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) {
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

void PutBe32(std::span<std::uint8_t> at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) {
        at[i] = static_cast<std::uint8_t>(value >> (8 * (3 - i)));
    }
}

}  // namespace

CRkHidDevice::CRkHidDevice(const RkDeviceContext& context, RkBootRomSetup setup,
                           std::string_view objName)
    : CRkBootRomDevice(context, std::move(setup), objName) {}

bool CRkHidDevice::IsRecoveryHid(const rk::RkUsbDeviceInfo& info, const CRkConfigInfo& config) {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    config.GetRecoveryUsbIds(&vendorId, &productId);
    if (info.kind != rk::RkUsbKind::kHid || info.vendorId != vendorId) {
        return false;
    }
    // The bound matches the valid indexes 0 to 2. A higher index yields 0, which would let a
    // device with product id 0 through.
    for (int i = 0; i < 3; ++i) {
        if (info.productId == config.GetHidRecoveryProductId(i)) {
            return true;
        }
    }
    return false;
}

RkResult CRkHidDevice::Open() {
    Close();
    if (m_context.pHost == nullptr || m_setup.pConfig == nullptr) {
        return Fail(RKERR_HID_DEVICE_OPEN, rk::kSysErrInvalid);
    }
    const auto accept = [&](const rk::RkUsbDeviceInfo& info) {
        return IsRecoveryHid(info, *m_setup.pConfig);
    };
    const rk::RkSysError error = OpenFirstDevice(accept, &rk::IRkHostUsb::OpenHidDevice, m_pDevice);
    if (error != rk::kSysOk) {
        return Fail(RKERR_HID_DEVICE_OPEN, error);
    }

    std::uint8_t entry = m_setup.pConfig->FindEntryByTag(kTagUpdater);
    if (entry == CRkConfigInfo::kNoEntry) {
        entry = m_setup.pConfig->FindEntryByTag(kTagUpdaterEntry);
    }
    if (const RkResult loaded = LoadImage(entry); loaded != RKERR_SUCCESS) {
        return loaded;
    }

    m_outputReportLength = m_pDevice->GetOutputReportLength();
    m_inputReportLength = m_pDevice->GetInputReportLength();
    if (m_outputReportLength < kMinOutputReportLength) {
        return Fail(RKERR_NO_RECOVERY_DEVICE, rk::kSysErrNotSupported);
    }
    if (m_inputReportLength != 0) {
        m_pInReport = std::make_unique<CRkByteArray>(m_inputReportLength, "CRkByteArray");
    }
    m_pOutReport = std::make_unique<CRkByteArray>(m_outputReportLength, "CRkByteArray");
    if (m_pOutReport->GetErrorCode() != RKERR_SUCCESS ||
        (m_pInReport && m_pInReport->GetErrorCode() != RKERR_SUCCESS)) {
        m_pInReport.reset();
        m_pOutReport.reset();
        return Fail(RKERR_NO_MEMORY);
    }
    ClearError();
    Opened(RkDeviceMode::kModeHid);
    return RKERR_SUCCESS;
}

// The size is stored twice in opposite byte orders: 0x00012345 becomes 45 23 01 00 at bytes 9 to
// 12 and 00 01 23 45 at bytes 17 to 20. Bytes from 32 on keep the fill value.
void CRkHidDevice::BuildCommandReport(std::uint32_t payloadSize, std::span<std::uint8_t> report) {
    std::fill(report.begin(), report.end(), kReportFill);
    report[0] = kCommandReportId;
    std::copy_n("BLTC", 4, report.begin() + 1);
    PutLe32(report.subspan(5), kCommandTag);
    PutLe32(report.subspan(9), payloadSize);
    std::fill(report.begin() + 13, report.begin() + 16, std::uint8_t{0});  // flags and two zeros
    report[16] = kCommandDownload;
    PutBe32(report.subspan(17), payloadSize);
    std::fill(report.begin() + 21, report.begin() + 32, std::uint8_t{0});
}

RkResult CRkHidDevice::Download() {
    if (!m_pDevice || !m_pImage || !m_pOutReport) {
        return Fail(RKERR_INVALID_HANDLE);
    }
    const std::uint64_t size = m_pImage->GetPayloadSize();
    if (size == 0) {
        return Fail(RKERR_FW_FILE_OPEN);
    }
    // The command block announces the size in 32 bits.
    if (size > 0xFFFFFFFFu) {
        return Fail(RKERR_DATA_TOO_LARGE);
    }
    BuildCommandReport(static_cast<std::uint32_t>(size), m_pOutReport->Bytes());
    if (const RkResult written = WriteReport(m_pOutReport->Bytes()); written != RKERR_SUCCESS) {
        return written;
    }

    // The report id takes one byte of each report.
    const std::uint32_t perReport = m_outputReportLength - 1u;
    CRkByteArray chunk(perReport);
    if (chunk.GetErrorCode() != RKERR_SUCCESS) {
        return Fail(RKERR_NO_MEMORY);
    }
    // A payload of whole reports keeps its last one for the final report.
    std::uint64_t fullReports = size / perReport;
    // With 64-byte reports, perReport is 63. A size of 126 gives 2, lowered to 1, and the final
    // report carries the last 63 bytes. A size of 100 stays at 1, and the final report carries 37
    // bytes and 26 of padding. Size 0 was refused above, so the count cannot wrap below zero.
    if (size % perReport == 0) {
        --fullReports;
    }
    for (std::uint64_t i = 0; i < fullReports; ++i) {
        if (const RkResult sent = SendDataReport(perReport * i, chunk); sent != RKERR_SUCCESS) {
            return sent;
        }
    }
    return SendDataReport(perReport * fullReports, chunk);
}

// The chunk must be one byte shorter than the report, since it is copied in behind the id. It then
// covers the rest of the report, so a short last piece ends in the image's 0xFF padding and not in
// kReportFill.
RkResult CRkHidDevice::SendDataReport(std::uint64_t offset, CRkByteArray& chunk) {
    if (const RkResult read = m_pImage->ReadPadded(offset, chunk.GetCount(), chunk);
        read != RKERR_SUCCESS) {
        return Fail(read);
    }
    const std::span<std::uint8_t> report = m_pOutReport->Bytes();
    std::fill(report.begin(), report.end(), kReportFill);
    report[0] = kDataReportId;
    std::copy(chunk.Bytes().begin(), chunk.Bytes().end(), report.begin() + 1);
    return WriteReport(report);
}

void CRkHidDevice::Close() {
    m_open = false;
    m_pImage.reset();
    m_pDevice.reset();
    m_pInReport.reset();
    m_pOutReport.reset();
    m_outputReportLength = 0;
    m_inputReportLength = 0;
}

RkResult CRkHidDevice::WriteReport(std::span<const std::uint8_t> report) {
    // A timeout keeps its own result code, so callers can tell a device that stopped taking data
    // from one that refused it.
    const rk::RkSysError error = m_pDevice->WriteReport(report, kWriteTimeoutMs);
    if (error == rk::kSysErrTimedOut) {
        return Fail(RKERR_DEVICE_TIMEOUT, error);
    }
    if (error != rk::kSysOk) {
        return Fail(RKERR_FW_FILE_WRITE, error);
    }
    return RKERR_SUCCESS;
}
