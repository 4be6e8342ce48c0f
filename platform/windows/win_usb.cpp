#include "platform/windows/win_usb.h"

#include <algorithm>
#include <cwctype>

#include "platform/windows/win_errors.h"

namespace rk::winhost {

namespace {

constexpr std::uint8_t kPipeBulk = 2;
constexpr std::uint8_t kPipeDirectionIn = 0x80;

bool ParseHex4(std::wstring_view text, std::size_t at, std::uint16_t& value) {
    if (at + 4 > text.size()) {
        return false;
    }
    value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const wchar_t c = static_cast<wchar_t>(std::towlower(text[at + i]));
        const int digit = c >= L'0' && c <= L'9'   ? c - L'0'
                          : c >= L'a' && c <= L'f' ? c - L'a' + 10
                                                   : -1;
        if (digit < 0) {
            return false;
        }
        value = static_cast<std::uint16_t>(value << 4 | digit);
    }
    return true;
}

class CRkWinHidDevice final : public IRkHidDevice {
public:
    CRkWinHidDevice(std::shared_ptr<IRkWinSys> sys, RkWinHandle handle, RkWinHidCaps caps)
        : m_sys(std::move(sys)), m_handle(handle), m_caps(caps) {}
    ~CRkWinHidDevice() override { m_sys->CloseHandle(m_handle); }
    CRkWinHidDevice(const CRkWinHidDevice&) = delete;
    CRkWinHidDevice& operator=(const CRkWinHidDevice&) = delete;

    std::uint16_t GetOutputReportLength() const override { return m_caps.outputReportLength; }
    std::uint16_t GetInputReportLength() const override { return m_caps.inputReportLength; }

    RkSysError WriteReport(std::span<const std::uint8_t> report, std::uint32_t timeoutMs) override {
        // The HID class refuses a write of any other length; said here, with the reason.
        if (report.empty() || report.size() != m_caps.outputReportLength) {
            return kSysErrInvalid;
        }
        std::uint32_t done = 0;
        const std::uint32_t error = m_sys->WriteWithin(m_handle, report, timeoutMs, done);
        if (error != 0) {
            return FromWinError(error);
        }
        return done == report.size() ? kSysOk : kSysErrIo;
    }

private:
    const std::shared_ptr<IRkWinSys> m_sys;
    const RkWinHandle m_handle;
    const RkWinHidCaps m_caps;
};

class CRkWinBulkDevice final : public IRkBulkDevice {
public:
    CRkWinBulkDevice(std::shared_ptr<IRkWinSys> sys, RkWinHandle file, RkWinHandle usb,
                     std::uint8_t pipe)
        : m_sys(std::move(sys)), m_file(file), m_usb(usb), m_pipe(pipe) {}
    ~CRkWinBulkDevice() override {
        m_sys->WinUsbFree(m_usb);
        m_sys->CloseHandle(m_file);
    }
    CRkWinBulkDevice(const CRkWinBulkDevice&) = delete;
    CRkWinBulkDevice& operator=(const CRkWinBulkDevice&) = delete;

    RkSysError Write(std::span<const std::uint8_t> block, std::uint32_t timeoutMs,
                     std::uint32_t& transferred) override {
        transferred = 0;
        if (timeoutMs != m_timeoutMs) {
            if (const std::uint32_t error = m_sys->WinUsbSetTimeout(m_usb, m_pipe, timeoutMs);
                error != 0) {
                return FromWinError(error);
            }
            m_timeoutMs = timeoutMs;
        }
        std::uint32_t done = 0;
        const std::uint32_t error = m_sys->WinUsbWrite(m_usb, m_pipe, block, done);
        transferred = std::min<std::uint32_t>(done, static_cast<std::uint32_t>(block.size()));
        if (error == kWinErrGenFailure) {
            // A stalled pipe: cleared for the next block.
            m_sys->WinUsbResetPipe(m_usb, m_pipe);
        }
        return FromWinError(error);
    }

private:
    const std::shared_ptr<IRkWinSys> m_sys;
    const RkWinHandle m_file;
    const RkWinHandle m_usb;
    const std::uint8_t m_pipe;
    std::uint32_t m_timeoutMs = 0;  // WinUSB's default: no time limit
};

// The seam's number for a failed portable-device call: a system error inside an HRESULT as
// that error, any other HRESULT as it is (its top bit keeps it apart from errno values).
RkSysError FromHresult(std::uint32_t hr) {
    if ((hr & 0xFFFF0000U) == 0x80070000U) {
        return FromWinError(hr & 0xFFFFU);
    }
    return hr;
}

class CRkWinMtpDevice final : public IRkMtpDevice {
public:
    CRkWinMtpDevice(std::shared_ptr<IRkWinSys> sys, std::wstring id,
                    std::unique_ptr<IRkWinMtpSession> session)
        : m_sys(std::move(sys)), m_id(std::move(id)), m_session(std::move(session)) {}

    std::string GetManufacturer() override {
        std::wstring text;
        if (m_sys->MtpManufacturer(m_id, text) != 0) {
            return {};
        }
        return Narrow(text.substr(0, IRkWinSys::kRkMaxManufacturerChars));
    }
    std::string GetCanonicalName() override { return Narrow(m_id); }

    RkSysError VendorOperation(std::uint16_t code, std::span<const std::uint32_t> params,
                               RkMtpResponse& response) override {
        response = {};
        if (params.size() > response.params.size()) {
            return kSysErrInvalid;
        }
        RkWinMtpAnswer answer;
        if (const std::uint32_t error = m_session->Execute(code, params, answer); error != 0) {
            return FromHresult(error);
        }
        response.code = static_cast<std::uint16_t>(answer.responseCode);
        const std::size_t n = std::min(answer.params.size(), response.params.size());
        response.paramCount = static_cast<std::uint32_t>(n);
        std::copy_n(answer.params.begin(), n, response.params.begin());
        return kSysOk;
    }

private:
    const std::shared_ptr<IRkWinSys> m_sys;
    const std::wstring m_id;
    const std::unique_ptr<IRkWinMtpSession> m_session;
};

}  // namespace

bool ParseUsbIds(std::wstring_view text, std::uint16_t& vendorId, std::uint16_t& productId) {
    std::wstring lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
    const std::size_t vid = lower.find(L"vid_");
    if (vid == std::wstring::npos || !ParseHex4(lower, vid + 4, vendorId)) {
        return false;
    }
    const std::size_t pid = vid + 8;
    return lower.compare(pid, 5, L"&pid_") == 0 && ParseHex4(lower, pid + 5, productId);
}

CRkWinUsb::CRkWinUsb(std::shared_ptr<IRkWinSys> sys) : m_sys(std::move(sys)) {}

std::vector<RkUsbDeviceInfo> CRkWinUsb::ListUsbDevices() {
    std::vector<RkUsbDeviceInfo> devices;
    const auto add = [&](const RkWinGuid& cls, RkUsbKind kind) {
        std::vector<RkWinInterface> interfaces;
        if (m_sys->ListInterfaces(cls, interfaces) != 0) {
            return;
        }
        for (const RkWinInterface& i : interfaces) {
            RkUsbDeviceInfo info;
            info.kind = kind;
            if (ParseUsbIds(i.path, info.vendorId, info.productId)) {
                info.path = Narrow(i.path);
                devices.push_back(std::move(info));
            }
        }
    };
    add(kGuidRecoveryInterface, RkUsbKind::kRecoveryBulk);
    add(kGuidHidInterface, RkUsbKind::kHid);
    std::vector<std::wstring> portable;
    if (m_sys->MtpList(portable) == 0) {
        for (const std::wstring& id : portable) {
            RkUsbDeviceInfo info;
            info.kind = RkUsbKind::kMtp;
            if (ParseUsbIds(id, info.vendorId, info.productId)) {
                info.path = Narrow(id);
                devices.push_back(std::move(info));
            }
        }
    }
    return devices;
}

RkSysError CRkWinUsb::OpenHidDevice(const std::string& path,
                                    std::unique_ptr<IRkHidDevice>& device) {
    RkWinHandle handle = kRkWinInvalidHandle;
    if (const std::uint32_t error = m_sys->OpenDevice(Widen(path), RkWinOpen::kOverlapped, handle);
        error != 0) {
        return FromWinError(error);
    }
    RkWinHidCaps caps;
    if (const std::uint32_t error = m_sys->HidCaps(handle, caps); error != 0) {
        m_sys->CloseHandle(handle);
        return FromWinError(error);
    }
    device = std::make_unique<CRkWinHidDevice>(m_sys, handle, caps);
    return kSysOk;
}

RkSysError CRkWinUsb::OpenBulkDevice(const std::string& path,
                                     std::unique_ptr<IRkBulkDevice>& device) {
    RkWinHandle file = kRkWinInvalidHandle;
    if (const std::uint32_t error = m_sys->OpenDevice(Widen(path), RkWinOpen::kOverlapped, file);
        error != 0) {
        return FromWinError(error);
    }
    RkWinHandle usb = kRkWinInvalidHandle;
    if (const std::uint32_t error = m_sys->WinUsbOpen(file, usb); error != 0) {
        m_sys->CloseHandle(file);
        return FromWinError(error);
    }
    std::vector<RkWinUsbPipe> pipes;
    const std::uint32_t error = m_sys->WinUsbPipes(usb, pipes);
    const auto out = std::find_if(pipes.begin(), pipes.end(), [](const RkWinUsbPipe& p) {
        return p.type == kPipeBulk && (p.pipeId & kPipeDirectionIn) == 0;
    });
    if (error != 0 || out == pipes.end()) {
        m_sys->WinUsbFree(usb);
        m_sys->CloseHandle(file);
        return error != 0 ? FromWinError(error) : kSysErrNotSupported;
    }
    device = std::make_unique<CRkWinBulkDevice>(m_sys, file, usb, out->pipeId);
    return kSysOk;
}

bool CRkWinUsb::IsMtpAvailable() {
    return m_sys->MtpUsable();
}

RkSysError CRkWinUsb::OpenMtpDevice(const std::string& path,
                                    std::unique_ptr<IRkMtpDevice>& device) {
    const std::wstring id = Widen(path);
    std::unique_ptr<IRkWinMtpSession> session;
    if (const std::uint32_t error = m_sys->MtpOpen(id, session); error != 0) {
        return FromHresult(error);
    }
    device = std::make_unique<CRkWinMtpDevice>(m_sys, id, std::move(session));
    return kSysOk;
}

}  // namespace rk::winhost
