/*
 * Opens USB devices for bulk transfers and wraps each claimed interface in the object its user
 * expects. Both open functions go through Claim, which lists the devices afresh, matches the bus
 * address, lets a finder choose the interface from the configuration bytes and claims it. The
 * result is a CRkClaimedEndpoints, owned by either a bulk device or a PTP pipe, whose transfers it
 * carries out on the chosen endpoints. Destroying the wrapper destroys the claimed interface with
 * it.
 */
#include "platform/linux/usb_bulk.h"

#include <cerrno>
#include <optional>

#include "platform/linux/usb_descriptors.h"

namespace rk::linuxusb {
namespace {

// A claimed interface with the endpoints it was chosen for. It keeps the USB seam alive for as
// long as the interface is claimed (members go in reverse order: the interface first).
class CRkClaimedEndpoints {
public:
    CRkClaimedEndpoints(std::shared_ptr<IRkLinuxUsb> usb, std::unique_ptr<IRkUsbInterface> claimed,
                        const RkUsbEndpoints& endpoints)
        : m_usb(std::move(usb)), m_claimed(std::move(claimed)), m_endpoints(endpoints) {}

    const RkUsbEndpoints& Endpoints() const { return m_endpoints; }

    // A transfer that found its endpoint halted clears it, so the next transfer can run; the
    // failed one still reports the halt.
    RkSysError Write(std::span<const std::uint8_t> data, std::uint32_t timeoutMs,
                     std::uint32_t& transferred) {
        // Zeroed first, so a layer below that fails without setting the count doesn't leave the
        // caller's old number in place.
        transferred = 0;
        const RkSysError error =
            m_claimed->Write(m_endpoints.bulkOut, data, timeoutMs, transferred);
        return Cleared(m_endpoints.bulkOut, error, data.size(), transferred);
    }
    RkSysError Read(std::span<std::uint8_t> data, std::uint32_t timeoutMs,
                    std::uint32_t& transferred) {
        transferred = 0;
        const RkSysError error = m_claimed->Read(m_endpoints.bulkIn, data, timeoutMs, transferred);
        return Cleared(m_endpoints.bulkIn, error, data.size(), transferred);
    }

private:
    // Also keeps the count within the buffer, whatever the layer below says.
    RkSysError Cleared(std::uint8_t endpoint, RkSysError error, std::size_t size,
                       std::uint32_t& transferred) {
        // A count of 600 reported for a 512-byte buffer becomes 512, so callers can use it as a
        // length within their buffer.
        if (transferred > size) {
            transferred = static_cast<std::uint32_t>(size);
        }
        // EPIPE is how Linux reports a stalled endpoint. The halt is cleared here, but the
        // transfer isn't repeated: the caller gets EPIPE and decides whether to send again.
        if (error == static_cast<RkSysError>(EPIPE)) {
            m_claimed->ClearHalt(endpoint);
        }
        return error;
    }

    std::shared_ptr<IRkLinuxUsb> m_usb;
    std::unique_ptr<IRkUsbInterface> m_claimed;
    RkUsbEndpoints m_endpoints;
};

using FindFn = std::optional<RkUsbEndpoints> (*)(std::span<const std::uint8_t>);

// Finds the device at `where`, picks its interface with `find` and claims it.
RkSysError Claim(const std::shared_ptr<IRkLinuxUsb>& usb, RkBusAddress where, FindFn find,
                 std::unique_ptr<CRkClaimedEndpoints>& out) {
    std::vector<RkUsbDeviceRecord> devices;
    if (const RkSysError error = usb->ListDevices(devices); error != kSysOk) {
        return error;
    }
    for (const RkUsbDeviceRecord& d : devices) {
        // Both numbers have to match, since device addresses are only unique within one bus.
        if (d.where.bus != where.bus || d.where.address != where.address) {
            continue;
        }
        const std::optional<RkUsbEndpoints> endpoints = find(d.configuration);
        // Returns instead of trying further records, because the address has already picked out
        // the device.
        if (!endpoints) {
            return kSysErrNotSupported;
        }
        std::unique_ptr<IRkUsbInterface> claimed;
        if (const RkSysError error =
                usb->ClaimInterface(where, endpoints->interfaceNumber, claimed);
            error != kSysOk) {
            return error;
        }
        // CRkClaimedEndpoints uses its interface without a null check, so a claim that reports
        // success but hands over nothing is turned into an I/O error here.
        if (!claimed) {
            return kSysErrIo;
        }
        // `out` is set only at this point; on the error returns above it keeps what the caller had
        // in it.
        out = std::make_unique<CRkClaimedEndpoints>(usb, std::move(claimed), *endpoints);
        return kSysOk;
    }
    return kSysErrNotFound;
}

// Passes the transferred count straight up, so a short write comes back with the layer's own
// status and the caller has to compare the count with the block size.
class CRkUsbBulkDevice final : public IRkBulkDevice {
public:
    explicit CRkUsbBulkDevice(std::unique_ptr<CRkClaimedEndpoints> usb) : m_usb(std::move(usb)) {}
    RkSysError Write(std::span<const std::uint8_t> block, std::uint32_t timeoutMs,
                     std::uint32_t& transferred) override {
        return m_usb->Write(block, timeoutMs, transferred);
    }

private:
    std::unique_ptr<CRkClaimedEndpoints> m_usb;
};

class CRkUsbPtpPipe final : public IRkPtpPipe {
public:
    explicit CRkUsbPtpPipe(std::unique_ptr<CRkClaimedEndpoints> usb) : m_usb(std::move(usb)) {}
    // The pipe's interface has no way to return a sent count, so a partial write has to become an
    // error: 500 of 512 bytes sent gives kSysErrIo even though the transfer itself succeeded.
    RkSysError Send(std::span<const std::uint8_t> bytes, std::uint32_t timeoutMs) override {
        std::uint32_t sent = 0;
        const RkSysError error = m_usb->Write(bytes, timeoutMs, sent);
        if (error != kSysOk) {
            return error;
        }
        return sent == bytes.size() ? kSysOk : kSysErrIo;
    }
    // Unlike Send, a count below the buffer size is not an error here; `received` tells how much
    // of the buffer holds data.
    RkSysError Receive(std::span<std::uint8_t> buffer, std::uint32_t timeoutMs,
                       std::uint32_t& received) override {
        return m_usb->Read(buffer, timeoutMs, received);
    }

private:
    std::unique_ptr<CRkClaimedEndpoints> m_usb;
};

}  // namespace

// A failed listing gives an empty result, which the caller can't tell from a bus without matching
// devices. Nothing is claimed here.
std::vector<RkUsbDeviceInfo> ListVendorBulkDevices(IRkLinuxUsb& usb) {
    std::vector<RkUsbDeviceInfo> found;
    std::vector<RkUsbDeviceRecord> devices;
    if (usb.ListDevices(devices) != kSysOk) {
        return found;
    }
    for (const RkUsbDeviceRecord& d : devices) {
        const std::optional<RkUsbIds> ids = ParseDeviceDescriptor(d.deviceDescriptor);
        // The same finder is used by OpenBulkDevice, so a device listed here is judged by the same
        // rule when it is opened. A device whose descriptor doesn't parse is left out.
        if (ids && FindRecoveryInterface(d.configuration)) {
            found.push_back({FormatUsbPath(kBulkPathPrefix, d.where), RkUsbKind::kRecoveryBulk,
                             ids->vendorId, ids->productId});
        }
    }
    return found;
}

// The path is only a bus address in text form, so it has to be used while the device keeps that
// address; after a replug it may match nothing. `device` is set only on success.
RkSysError OpenBulkDevice(const std::shared_ptr<IRkLinuxUsb>& usb, const std::string& path,
                          std::unique_ptr<IRkBulkDevice>& device) {
    const std::optional<RkBusAddress> where = ParseUsbPath(path, kBulkPathPrefix);
    if (!where) {
        return kSysErrNotFound;
    }
    std::unique_ptr<CRkClaimedEndpoints> claimed;
    if (const RkSysError error = Claim(usb, *where, FindRecoveryInterface, claimed);
        error != kSysOk) {
        return error;
    }
    device = std::make_unique<CRkUsbBulkDevice>(std::move(claimed));
    return kSysOk;
}

// FindMtpInterface insists on an interrupt IN endpoint to recognise the interface, though the pipe
// itself transfers only on the two bulk endpoints.
RkSysError OpenPtpPipe(const std::shared_ptr<IRkLinuxUsb>& usb, RkBusAddress where,
                       std::unique_ptr<IRkPtpPipe>& pipe) {
    std::unique_ptr<CRkClaimedEndpoints> claimed;
    if (const RkSysError error = Claim(usb, where, FindMtpInterface, claimed); error != kSysOk) {
        return error;
    }
    pipe = std::make_unique<CRkUsbPtpPipe>(std::move(claimed));
    return kSysOk;
}

}  // namespace rk::linuxusb
