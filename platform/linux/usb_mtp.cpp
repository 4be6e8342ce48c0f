#include "platform/linux/usb_mtp.h"

#include <libmtp.h>

#include <cstdlib>

#include "platform/linux/usb_libusb.h"
#include "platform/linux/usb_paths.h"
#include "platform/linux/usb_ptp.h"

namespace rk::linuxusb {
namespace {

bool InitLibmtp() {
    static const bool ok = [] {
        LIBMTP_Init();
        return true;
    }();
    return ok;
}

struct RawDevices {
    LIBMTP_raw_device_t* list = nullptr;
    int count = 0;
    RawDevices() {
        if (LIBMTP_Detect_Raw_Devices(&list, &count) != LIBMTP_ERROR_NONE) {
            list = nullptr;
            count = 0;
        }
    }
    ~RawDevices() { std::free(list); }
    RawDevices(const RawDevices&) = delete;
    RawDevices& operator=(const RawDevices&) = delete;
};

class CRkLibmtpDevice final : public IRkMtpDevice {
public:
    CRkLibmtpDevice(RkBusAddress where, std::uint16_t vendorId, std::uint16_t productId,
                    std::string manufacturer)
        : m_where(where),
          m_vendorId(vendorId),
          m_productId(productId),
          m_manufacturer(std::move(manufacturer)) {}

    std::string GetManufacturer() override { return m_manufacturer; }
    std::string GetCanonicalName() override {
        return MtpCanonicalName(m_vendorId, m_productId, m_where);
    }

    // Each operation runs in a session of its own: the player may leave the bus right after a
    // reset, and no claim on the interface is kept between operations.
    RkSysError VendorOperation(std::uint16_t code, std::span<const std::uint32_t> params,
                               RkMtpResponse& response) override {
        response = RkMtpResponse{};
        std::unique_ptr<IRkPtpPipe> pipe;
        if (const RkSysError error = OpenPtpPipe(m_where, pipe); error != kSysOk) {
            return error;
        }
        CRkPtpSession session(*pipe);
        if (const RkSysError error = session.Open(); error != kSysOk) {
            return error;
        }
        const RkSysError error = session.Run(code, params, response);
        session.Close();
        return error;
    }

private:
    RkBusAddress m_where;
    std::uint16_t m_vendorId;
    std::uint16_t m_productId;
    std::string m_manufacturer;
};

}  // namespace

bool IsMtpLibraryAvailable() {
    return InitLibmtp();
}

std::vector<RkUsbDeviceInfo> ListMtpDevices() {
    std::vector<RkUsbDeviceInfo> devices;
    if (!InitLibmtp()) {
        return devices;
    }
    const RawDevices raw;
    for (int i = 0; i < raw.count; ++i) {
        const LIBMTP_raw_device_t& d = raw.list[i];
        const RkBusAddress where{static_cast<std::uint8_t>(d.bus_location), d.devnum};
        devices.push_back({FormatUsbPath(kMtpPathPrefix, where), RkUsbKind::kMtp,
                           d.device_entry.vendor_id, d.device_entry.product_id});
    }
    return devices;
}

RkSysError OpenLibmtpDevice(const std::string& path, std::unique_ptr<IRkMtpDevice>& device) {
    const std::optional<RkBusAddress> where = ParseUsbPath(path, kMtpPathPrefix);
    if (!where || !InitLibmtp()) {
        return kSysErrNotFound;
    }
    RawDevices raw;
    for (int i = 0; i < raw.count; ++i) {
        LIBMTP_raw_device_t& d = raw.list[i];
        if (d.bus_location != where->bus || d.devnum != where->address) {
            continue;
        }
        LIBMTP_mtpdevice_t* mtp = LIBMTP_Open_Raw_Device_Uncached(&d);
        if (mtp == nullptr) {
            // The library does not say why; a claim of our own does (busy, no permission).
            std::unique_ptr<IRkPtpPipe> pipe;
            const RkSysError error = OpenPtpPipe(*where, pipe);
            return error != kSysOk ? error : kSysErrIo;
        }
        char* text = LIBMTP_Get_Manufacturername(mtp);
        std::string manufacturer = text != nullptr ? text : "";
        std::free(text);
        // Closes the session and lets go of the interface for the operations to come.
        LIBMTP_Release_Device(mtp);
        device = std::make_unique<CRkLibmtpDevice>(
            *where, d.device_entry.vendor_id, d.device_entry.product_id, std::move(manufacturer));
        return kSysOk;
    }
    return kSysErrNotFound;
}

}  // namespace rk::linuxusb
