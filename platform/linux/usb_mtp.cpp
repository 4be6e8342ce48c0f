/*
 * Lists MTP devices from the seam's records and opens one as an object that runs vendor
 * operations. Opening matches the path's bus and address against a fresh listing and reads the
 * manufacturer once. The object keeps only that text and the record; every vendor operation opens
 * its own pipe, runs a PTP session on it and lets both go again.
 */
#include "platform/linux/usb_mtp.h"

#include "platform/linux/usb_bulk.h"
#include "platform/linux/usb_paths.h"
#include "platform/linux/usb_ptp.h"

namespace rk::linuxusb {
namespace {

// Holds no open handle, so existing for a long time does not block others from the interface. The
// name and manufacturer are answered from stored data without touching the bus.
class CRkUsbMtpDevice final : public IRkMtpDevice {
public:
    CRkUsbMtpDevice(std::shared_ptr<IRkLinuxUsb> usb, const RkMtpDeviceRecord& record,
                    std::string manufacturer)
        : m_usb(std::move(usb)), m_record(record), m_manufacturer(std::move(manufacturer)) {}

    std::string GetManufacturer() override { return m_manufacturer; }
    std::string GetCanonicalName() override {
        return MtpCanonicalName(m_record.vendorId, m_record.productId, m_record.where);
    }

    // Each operation runs in a session of its own: the player may leave the bus right after a
    // reset, and no claim on the interface is kept between operations.
    RkSysError VendorOperation(std::uint16_t code, std::span<const std::uint32_t> params,
                               RkMtpResponse& response) override {
        // Cleared first so that an early return cannot leave the response of an earlier operation
        // behind.
        response = RkMtpResponse{};
        std::unique_ptr<IRkPtpPipe> pipe;
        if (const RkSysError error = OpenPtpPipe(m_usb, m_record.where, pipe); error != kSysOk) {
            return error;
        }
        // Declared after the pipe it refers to, so it is destroyed before the pipe is.
        CRkPtpSession session(*pipe);
        if (const RkSysError error = session.Open(); error != kSysOk) {
            return error;
        }
        const RkSysError error = session.Run(code, params, response);
        // Closed whether or not the operation succeeded, and the result returned is that of the
        // operation, not of the close.
        session.Close();
        return error;
    }

private:
    std::shared_ptr<IRkLinuxUsb> m_usb;
    RkMtpDeviceRecord m_record;
    std::string m_manufacturer;
};

}  // namespace

std::vector<RkUsbDeviceInfo> ListMtpDevices(IRkLinuxUsb& usb) {
    std::vector<RkUsbDeviceInfo> devices;
    std::vector<RkMtpDeviceRecord> records;
    // An unusable library and a failed listing both look like no devices; opening tells them apart
    // with error codes.
    if (!usb.MtpUsable() || usb.ListMtpDevices(records) != kSysOk) {
        return devices;
    }
    for (const RkMtpDeviceRecord& r : records) {
        devices.push_back(
            {FormatUsbPath(kMtpPathPrefix, r.where), RkUsbKind::kMtp, r.vendorId, r.productId});
    }
    return devices;
}

RkSysError OpenMtpDevice(const std::shared_ptr<IRkLinuxUsb>& usb, const std::string& path,
                         std::unique_ptr<IRkMtpDevice>& device) {
    if (!usb->MtpUsable()) {
        return kSysErrNotSupported;
    }
    const std::optional<RkBusAddress> where = ParseUsbPath(path, kMtpPathPrefix);
    std::vector<RkMtpDeviceRecord> records;
    if (!where) {
        return kSysErrNotFound;
    }
    if (const RkSysError error = usb->ListMtpDevices(records); error != kSysOk) {
        return error;
    }
    for (const RkMtpDeviceRecord& r : records) {
        // Both numbers must match, since addresses are unique only within one bus.
        if (r.where.bus != where->bus || r.where.address != where->address) {
            continue;
        }
        std::string manufacturer;
        if (usb->ReadMtpManufacturer(r.where, manufacturer) != kSysOk) {
            // The library does not say why; a claim of our own does (busy, no permission).
            std::unique_ptr<IRkPtpPipe> pipe;
            const RkSysError error = OpenPtpPipe(usb, r.where, pipe);
            // If our own claim succeeds there is no better reason to give, so the failed read
            // becomes a general I/O error. The trial pipe is dropped on return.
            return error != kSysOk ? error : kSysErrIo;
        }
        device = std::make_unique<CRkUsbMtpDevice>(usb, r, std::move(manufacturer));
        return kSysOk;
    }
    return kSysErrNotFound;
}

}  // namespace rk::linuxusb
