#include "device/mtp_device.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <string>

namespace {

// The lambda takes unsigned char because std::toupper is undefined for the negative values a plain
// char can hold.
std::string Upper(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return out;
}

}  // namespace

CRkMtpDevice::CRkMtpDevice(const RkDeviceContext& context, std::string_view manufacturer,
                           std::uint16_t vendorId, std::uint16_t productId)
    : CRkDevice(context, "CRkMtpDevice"),
      m_manufacturer(manufacturer),
      m_vendorId(vendorId),
      m_productId(productId) {}

RkResult CRkMtpDevice::Open() {
    m_pDevice.reset();
    m_found = false;
    m_openResult = rk::kSysOk;
    if (m_context.pHost == nullptr) {
        return RKERR_DEVICE_NOT_FOUND;
    }
    rk::IRkHost& host = *m_context.pHost;
    for (const rk::RkUsbDeviceInfo& info : host.Usb().ListUsbDevices()) {
        if (info.kind != rk::RkUsbKind::kMtp) {
            continue;
        }
        std::unique_ptr<rk::IRkMtpDevice> device;
        const rk::RkSysError error = host.Usb().OpenMtpDevice(info.path, device);
        if (error != rk::kSysOk || !device) {
            m_openResult = error != rk::kSysOk ? error : rk::kSysErrIo;
            continue;
        }
        if (ManufacturerMatches(device->GetManufacturer(), m_manufacturer) &&
            CanonicalNameMatches(device->GetCanonicalName(), m_vendorId, m_productId)) {
            m_pDevice = std::move(device);
            m_found = true;
            m_openResult = rk::kSysOk;
            return RKERR_SUCCESS;
        }
    }
    return RKERR_DEVICE_NOT_FOUND;
}

RkResult CRkMtpDevice::Detach(RkDetach to) {
    switch (to) {
        case RkDetach::kToUpdater:
            return ResetToUpdater();
        case RkDetach::kToRecovery:
            return ResetToRecovery();
        case RkDetach::kForcedToRecovery:
            break;
    }
    EraseBootManagerAndChipReset();
    return RKERR_SUCCESS;
}

bool CRkMtpDevice::ManufacturerMatches(std::string_view seen, std::string_view wanted) {
    // Text of spaces alone becomes empty and then matches only an empty `wanted`.
    const std::size_t end = seen.find_last_not_of(' ');
    seen = end == std::string_view::npos ? std::string_view() : seen.substr(0, end + 1);
    return Upper(seen) == Upper(wanted);
}

bool CRkMtpDevice::CanonicalNameMatches(std::string_view name, std::uint16_t vendorId,
                                        std::uint16_t productId) {
    // The text takes 17 characters and a terminator; ids 0x0A1B and 0x2C give "VID_0A1B&PID_002C".
    char ids[32];
    std::snprintf(ids, sizeof ids, "VID_%04X&PID_%04X", vendorId, productId);
    return Upper(name).find(ids) != std::string::npos;
}

bool CRkMtpDevice::Send(std::uint16_t code, std::span<const std::uint32_t> params,
                        rk::RkMtpResponse* response) {
    ClearError();
    rk::RkMtpResponse answer;
    m_lastSystemError =
        m_pDevice ? m_pDevice->VendorOperation(code, params, answer) : rk::kSysErrNoDevice;
    // A response code that came with a failed call is no answer of the player.
    m_lastResponseCode = m_lastSystemError == rk::kSysOk ? answer.code : 0;
    // Copied out after a failure too, so callers must go by the return value before reading it.
    if (response != nullptr) {
        *response = answer;
    }
    return m_lastSystemError == rk::kSysOk && answer.code == kResponseOk;
}

RkResult CRkMtpDevice::Fail(std::uint16_t code, std::string_view detail) {
    SetError(RKERR_NOT_SUPPORTED, m_lastSystemError);
    if (m_context.pError != nullptr) {
        char text[96];
        std::snprintf(text, sizeof text, "MTP operation 0x%04X, response code 0x%04X", code,
                      unsigned{m_lastResponseCode});
        m_context.pError->SaveStatusWithText(*this, std::string(text) + std::string(detail));
    }
    return RKERR_NOT_SUPPORTED;
}

RkResult CRkMtpDevice::ResetToRecovery() {
    return Send(kOpResetToRecovery, {}) ? RKERR_SUCCESS : Fail(kOpResetToRecovery);
}

RkResult CRkMtpDevice::ResetToUpdater() {
    const std::array<std::uint32_t, 1> params = {0};
    return Send(kOpResetToUpdater, params) ? RKERR_SUCCESS : Fail(kOpResetToUpdater);
}

int CRkMtpDevice::EraseBootManagerAndChipReset() {
    // Without a player the codes kept from the last operation stay as they were; Send would
    // replace them.
    if (m_pDevice) {
        Send(kOpEraseBootManager, {});
        Send(kOpChipReset, {});
    }
    return 1;
}

RkResult CRkMtpDevice::GetUpdaterNandVersion(CRkVersionInfo* version) {
    const std::array<std::uint32_t, 2> params = {kUpdaterDriveTag, kComponentVersion};
    rk::RkMtpResponse response;
    if (!Send(kOpGetUpdaterNandVersion, params, &response)) {
        return Fail(kOpGetUpdaterNandVersion);
    }
    // The version travels as the first three return values.
    if (response.paramCount < 3) {
        // The kept codes both say OK here, so the detail text is what explains the failure.
        return Fail(kOpGetUpdaterNandVersion, ", fewer than 3 return values");
    }
    if (version != nullptr) {
        version->SetMajor(response.params[0], false);
        version->SetMinor(response.params[1], false);
        version->SetRevision(response.params[2], false);
    }
    return RKERR_SUCCESS;
}

void CRkMtpDevice::Release() {
    m_pDevice.reset();
}
