#include "tests/device/boot_rom_support.h"

#include <algorithm>

// Presets the whole destination to 0xFF and copies payload over its start: with 10 payload bytes,
// offset 8 and length 4 into a 4-byte destination, two bytes are copied and two stay 0xFF. An
// offset at or past the end succeeds with nothing but padding.
RkResult CRkMemoryImage::ReadPadded(std::uint64_t offset, std::uint32_t length,
                                    CRkByteArray& destination) const {
    const std::span<std::uint8_t> out = destination.Bytes();
    std::fill(out.begin(), out.end(), std::uint8_t{0xFF});
    // Has to come before the subtraction below, which would wrap round for an offset past the end.
    if (offset >= m_payload.size()) {
        return RKERR_SUCCESS;
    }
    const std::size_t n = std::min<std::size_t>(
        {std::size_t{length}, out.size(), m_payload.size() - static_cast<std::size_t>(offset)});
    std::copy_n(m_payload.begin() + static_cast<std::ptrdiff_t>(offset), n, out.begin());
    return RKERR_SUCCESS;
}

std::vector<std::uint8_t> PatternPayload(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        // The i / 251 term shifts each run of 251 bytes by one: byte 0 is 0, byte 251 is 1.
        // Without it the pattern would repeat every 251 bytes and a misplaced block could go
        // unnoticed.
        bytes[i] = static_cast<std::uint8_t>((i * 7 + i / 251) % 251);  // 0..250, never 0xFF
    }
    return bytes;
}

namespace {

class CRkRecordingBulk : public rk::IRkBulkDevice {
public:
    CRkRecordingBulk(CRkRecordingHost& host, std::unique_ptr<rk::IRkBulkDevice> inner)
        : m_host(host), m_inner(std::move(inner)) {}
    rk::RkSysError Write(std::span<const std::uint8_t> block, std::uint32_t timeoutMs,
                         std::uint32_t& transferred) override {
        bool answered = false;
        const rk::RkSysError error = m_host.Record(block, timeoutMs, transferred, answered);
        return answered ? error : m_inner->Write(block, timeoutMs, transferred);
    }

private:
    CRkRecordingHost& m_host;
    std::unique_ptr<rk::IRkBulkDevice> m_inner;
};

class CRkRecordingHid : public rk::IRkHidDevice {
public:
    CRkRecordingHid(CRkRecordingHost& host, std::unique_ptr<rk::IRkHidDevice> inner,
                    std::optional<std::uint16_t> outputLength)
        : m_host(host), m_inner(std::move(inner)), m_outputLength(outputLength) {}
    std::uint16_t GetOutputReportLength() const override {
        return m_outputLength.value_or(m_inner->GetOutputReportLength());
    }
    std::uint16_t GetInputReportLength() const override { return m_inner->GetInputReportLength(); }
    rk::RkSysError WriteReport(std::span<const std::uint8_t> report,
                               std::uint32_t timeoutMs) override {
        bool answered = false;
        std::uint32_t transferred = 0;
        const rk::RkSysError error = m_host.Record(report, timeoutMs, transferred, answered);
        return answered ? error : m_inner->WriteReport(report, timeoutMs);
    }

private:
    CRkRecordingHost& m_host;
    std::unique_ptr<rk::IRkHidDevice> m_inner;
    std::optional<std::uint16_t> m_outputLength;
};

}  // namespace

std::vector<rk::RkUsbDeviceInfo> CRkRecordingHost::ListUsbDevices() {
    std::vector<rk::RkUsbDeviceInfo> list = m_inner.Usb().ListUsbDevices();
    list.insert(list.begin(), extraDevices.begin(), extraDevices.end());
    return list;
}

bool CRkRecordingHost::IsExtra(const std::string& path) const {
    return std::any_of(extraDevices.begin(), extraDevices.end(),
                       [&](const rk::RkUsbDeviceInfo& d) { return d.path == path; });
}

rk::RkSysError CRkRecordingHost::OpenBulkDevice(const std::string& path,
                                                std::unique_ptr<rk::IRkBulkDevice>& device) {
    if (IsExtra(path)) {
        return extraOpenError;
    }
    std::unique_ptr<rk::IRkBulkDevice> inner;
    const rk::RkSysError error = m_inner.Usb().OpenBulkDevice(path, inner);
    if (error == rk::kSysOk) {
        device = std::make_unique<CRkRecordingBulk>(*this, std::move(inner));
    }
    return error;
}

rk::RkSysError CRkRecordingHost::OpenHidDevice(const std::string& path,
                                               std::unique_ptr<rk::IRkHidDevice>& device) {
    if (IsExtra(path)) {
        return extraOpenError;
    }
    std::unique_ptr<rk::IRkHidDevice> inner;
    const rk::RkSysError error = m_inner.Usb().OpenHidDevice(path, inner);
    if (error == rk::kSysOk) {
        device = std::make_unique<CRkRecordingHid>(*this, std::move(inner), hidOutputLength);
    }
    return error;
}

rk::RkSysError CRkRecordingHost::OpenMtpDevice(const std::string& path,
                                               std::unique_ptr<rk::IRkMtpDevice>& device) {
    if (IsExtra(path)) {
        return extraOpenError;
    }
    return m_inner.Usb().OpenMtpDevice(path, device);
}

rk::RkSysError CRkRecordingHost::Record(std::span<const std::uint8_t> bytes,
                                        std::uint32_t timeoutMs, std::uint32_t& transferred,
                                        bool& answered) {
    // Stored before the outcome is known, so a failing write counts too. The index given to answer
    // is zero-based and starts again when a test clears writes.
    writes.emplace_back(bytes.begin(), bytes.end());
    timeouts.push_back(timeoutMs);
    // Without an answer the kSysOk returned below carries no meaning; the wrapper goes by this
    // flag and asks the inner device.
    answered = static_cast<bool>(answer);
    return answered ? answer(writes.size() - 1, transferred) : rk::kSysOk;
}
