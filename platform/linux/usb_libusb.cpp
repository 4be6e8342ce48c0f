/*
 * Lists the devices that have a recovery interface and opens a device by bus and address to move
 * bulk data over libusb. One search routine, given a predicate, picks the interface for both
 * listing and opening, so the two agree on what counts. An opened device is held by a claim object
 * that has to be opened successfully before any transfer. The bulk device and the PTP pipe each
 * own such an object, so destroying either gives the interface back. All of them share one libusb
 * context.
 */
#include "platform/linux/usb_libusb.h"

#include <libusb.h>

#include <optional>

#include "platform/linux/usb_errors.h"

namespace rk::linuxusb {
namespace {

constexpr std::uint8_t kClassVendor = 0xFF;
constexpr std::uint8_t kClassStillImage = 0x06;

// One libusb context for the process, made on first use and kept until exit.
libusb_context* Context() {
    // The initialiser runs once even when several threads arrive together. A failed start is
    // remembered as null too, so it is not tried again and every caller has to handle null.
    static libusb_context* context = [] {
        libusb_context* made = nullptr;
        return libusb_init(&made) == LIBUSB_SUCCESS ? made : nullptr;
    }();
    return context;
}

// Frees the array and drops the list's reference on each device. A device that was opened stays
// valid, because its handle holds a reference of its own.
struct DeviceListFree {
    void operator()(libusb_device** list) const { libusb_free_device_list(list, 1); }
};
// The interface and endpoint arrays belong to the descriptor, so pointers into them end with it.
// That is why the search copies out plain numbers.
struct ConfigFree {
    void operator()(libusb_config_descriptor* c) const { libusb_free_config_descriptor(c); }
};
using DeviceList = std::unique_ptr<libusb_device*, DeviceListFree>;
using Config = std::unique_ptr<libusb_config_descriptor, ConfigFree>;

// Plain values that outlive the descriptor they were read from. Endpoint 0 is the control
// endpoint, so 0 can mark a missing bulk or interrupt endpoint.
struct Endpoints {
    int interface = -1;
    std::uint8_t bulkOut = 0;
    std::uint8_t bulkIn = 0;
    std::uint8_t interruptIn = 0;
};

// The endpoints of the first interface (first alternate setting) that `accept` takes.
template <class Accept>
std::optional<Endpoints> FindInterface(libusb_device* device, Accept accept) {
    libusb_config_descriptor* raw = nullptr;
    // Fails for a device that is not configured, for instance; such a device counts as having no
    // matching interface.
    if (libusb_get_active_config_descriptor(device, &raw) != LIBUSB_SUCCESS) {
        return std::nullopt;
    }
    const Config config(raw);
    for (int i = 0; i < config->bNumInterfaces; ++i) {
        const libusb_interface& itf = config->interface[i];
        if (itf.num_altsetting < 1) {
            continue;
        }
        const libusb_interface_descriptor& alt = itf.altsetting[0];
        Endpoints found;
        // Claiming needs the interface's own number, which need not equal its index in the array.
        found.interface = alt.bInterfaceNumber;
        for (int e = 0; e < alt.bNumEndpoints; ++e) {
            const libusb_endpoint_descriptor& ep = alt.endpoint[e];
            const int type = ep.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK;
            // The top bit of the address gives the direction: 0x81 is endpoint 1 IN, 0x01 is
            // endpoint 1 OUT. The full address is stored, as transfers expect it.
            const bool in = (ep.bEndpointAddress & LIBUSB_ENDPOINT_IN) != 0;
            // The test for 0 keeps the first endpoint of each kind; later ones of the same kind
            // are passed over.
            if (type == LIBUSB_TRANSFER_TYPE_BULK && !in && found.bulkOut == 0) {
                found.bulkOut = ep.bEndpointAddress;
            } else if (type == LIBUSB_TRANSFER_TYPE_BULK && in && found.bulkIn == 0) {
                found.bulkIn = ep.bEndpointAddress;
            } else if (type == LIBUSB_TRANSFER_TYPE_INTERRUPT && in && found.interruptIn == 0) {
                found.interruptIn = ep.bEndpointAddress;
            }
        }
        // Asked only after all endpoints are collected, since the predicates depend on which kinds
        // are present.
        if (accept(alt, found)) {
            return found;
        }
    }
    return std::nullopt;
}

// A bulk IN endpoint is not required, as the device built on this interface only writes.
bool IsRecoveryInterface(const libusb_interface_descriptor& alt, const Endpoints& e) {
    return alt.bInterfaceClass == kClassVendor && e.bulkOut != 0;
}

// Vendor class alone says little, so all three endpoints are demanded. The interrupt endpoint
// serves only to recognise the interface; the pipe uses the two bulk ones.
bool IsMtpInterface(const libusb_interface_descriptor& alt, const Endpoints& e) {
    return (alt.bInterfaceClass == kClassStillImage || alt.bInterfaceClass == kClassVendor) &&
           e.bulkOut != 0 && e.bulkIn != 0 && e.interruptIn != 0;
}

// An open device with one claimed interface; released and closed on destruction.
class ClaimedInterface {
public:
    // Copes with each stage at which opening can stop: no handle, a handle without a claim, or
    // both. The release has to come before the close, which invalidates the handle.
    ~ClaimedInterface() {
        if (m_handle != nullptr) {
            if (m_claimed) {
                libusb_release_interface(m_handle, m_interface);
            }
            libusb_close(m_handle);
        }
    }

    template <class Accept>
    RkSysError Open(RkBusAddress where, Accept accept) {
        libusb_context* context = Context();
        if (context == nullptr) {
            return kSysErrNotSupported;
        }
        libusb_device** raw = nullptr;
        const ssize_t count = libusb_get_device_list(context, &raw);
        // A negative count is a libusb error code and no list was made, so the guard is set up
        // only after this check.
        if (count < 0) {
            return FromLibusbError(static_cast<int>(count));
        }
        const DeviceList list(raw);
        for (ssize_t i = 0; i < count; ++i) {
            libusb_device* device = raw[i];
            if (libusb_get_bus_number(device) != where.bus ||
                libusb_get_device_address(device) != where.address) {
                continue;
            }
            const std::optional<Endpoints> found = FindInterface(device, accept);
            // Bus and address name a single device, so the search ends here instead of trying the
            // rest of the list.
            if (!found) {
                return kSysErrNotSupported;
            }
            endpoints = *found;
            if (const int r = libusb_open(device, &m_handle); r != LIBUSB_SUCCESS) {
                // Keeps the destructor from closing a handle that was never opened.
                m_handle = nullptr;
                return FromLibusbError(r);
            }
            // Has to precede the claim: libusb then detaches a kernel driver while claiming and
            // attaches it again on release. The result is not checked, because where this is
            // unsupported the claim itself reports whether the interface is free.
            libusb_set_auto_detach_kernel_driver(m_handle, 1);
            m_interface = found->interface;
            if (const int r = libusb_claim_interface(m_handle, m_interface); r != LIBUSB_SUCCESS) {
                // The handle stays set and is closed by the destructor, without a release because
                // the claim flag is still false.
                return FromLibusbError(r);
            }
            m_claimed = true;
            return kSysOk;
        }
        return kSysErrNotFound;
    }

    // One bulk or interrupt transfer; a halted endpoint is cleared for the next one.
    RkSysError Transfer(std::uint8_t endpoint, std::uint8_t* data, std::size_t length,
                        std::uint32_t timeoutMs, std::uint32_t& transferred) {
        int done = 0;
        const int r = libusb_bulk_transfer(m_handle, endpoint, data, static_cast<int>(length),
                                           &done, timeoutMs);
        // Set on failure as well, because a transfer that times out may already have moved part of
        // the data.
        transferred = done < 0 ? 0 : static_cast<std::uint32_t>(done);
        if (r == LIBUSB_ERROR_PIPE) {
            // The stall is still returned as EPIPE; clearing it does not repeat the transfer.
            libusb_clear_halt(m_handle, endpoint);
        }
        return FromLibusbError(r);
    }

    // Filled in by a successful search during opening; the owners read their endpoint addresses
    // from here.
    Endpoints endpoints;

private:
    libusb_device_handle* m_handle = nullptr;
    int m_interface = -1;
    bool m_claimed = false;
};

// Passes the transferred count on as it is, so a short write is left for the caller to notice.
class CRkLibusbBulkDevice final : public IRkBulkDevice {
public:
    explicit CRkLibusbBulkDevice(std::unique_ptr<ClaimedInterface> usb) : m_usb(std::move(usb)) {}
    RkSysError Write(std::span<const std::uint8_t> block, std::uint32_t timeoutMs,
                     std::uint32_t& transferred) override {
        // libusb takes a mutable buffer for both directions; an OUT transfer only reads it.
        return m_usb->Transfer(m_usb->endpoints.bulkOut, const_cast<std::uint8_t*>(block.data()),
                               block.size(), timeoutMs, transferred);
    }

private:
    std::unique_ptr<ClaimedInterface> m_usb;
};

// Carries raw PTP bytes without looking at them; splitting and joining containers is up to the
// user of the pipe.
class CRkLibusbPtpPipe final : public IRkPtpPipe {
public:
    explicit CRkLibusbPtpPipe(std::unique_ptr<ClaimedInterface> usb) : m_usb(std::move(usb)) {}
    RkSysError Send(std::span<const std::uint8_t> bytes, std::uint32_t timeoutMs) override {
        std::uint32_t sent = 0;
        const RkSysError error =
            m_usb->Transfer(m_usb->endpoints.bulkOut, const_cast<std::uint8_t*>(bytes.data()),
                            bytes.size(), timeoutMs, sent);
        if (error != kSysOk) {
            return error;
        }
        // The interface has no way to report a partial count, so a short send has to become an
        // error.
        return sent == bytes.size() ? kSysOk : kSysErrIo;
    }
    RkSysError Receive(std::span<std::uint8_t> buffer, std::uint32_t timeoutMs,
                       std::uint32_t& received) override {
        // Fewer bytes than the buffer holds is a normal result; the caller goes by the received
        // count.
        return m_usb->Transfer(m_usb->endpoints.bulkIn, buffer.data(), buffer.size(), timeoutMs,
                               received);
    }

private:
    std::unique_ptr<ClaimedInterface> m_usb;
};

}  // namespace

// Any failure to reach libusb yields an empty list, and a device that cannot be read is skipped
// without ending the listing. No device is opened, so one without access rights can still appear
// here.
std::vector<RkUsbDeviceInfo> ListVendorBulkDevices() {
    std::vector<RkUsbDeviceInfo> devices;
    libusb_context* context = Context();
    if (context == nullptr) {
        return devices;
    }
    libusb_device** raw = nullptr;
    const ssize_t count = libusb_get_device_list(context, &raw);
    if (count < 0) {
        return devices;
    }
    const DeviceList list(raw);
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(raw[i], &descriptor) != LIBUSB_SUCCESS ||
            !FindInterface(raw[i], IsRecoveryInterface)) {
            continue;
        }
        const RkBusAddress where{libusb_get_bus_number(raw[i]), libusb_get_device_address(raw[i])};
        // The path holds only bus and address, so it goes stale when the device reconnects under a
        // new address.
        devices.push_back({FormatUsbPath(kBulkPathPrefix, where), RkUsbKind::kRecoveryBulk,
                           descriptor.idVendor, descriptor.idProduct});
    }
    return devices;
}

RkSysError OpenLibusbBulkDevice(const std::string& path, std::unique_ptr<IRkBulkDevice>& device) {
    const std::optional<RkBusAddress> where = ParseUsbPath(path, kBulkPathPrefix);
    if (!where) {
        return kSysErrNotFound;
    }
    auto usb = std::make_unique<ClaimedInterface>();
    // On failure the local object cleans up whatever was opened and the caller's device is left
    // untouched.
    if (const RkSysError error = usb->Open(*where, IsRecoveryInterface); error != kSysOk) {
        return error;
    }
    device = std::make_unique<CRkLibusbBulkDevice>(std::move(usb));
    return kSysOk;
}

// The address comes from the caller, yet the interface is searched for anew, so a device without a
// matching one gives kSysErrNotSupported.
RkSysError OpenPtpPipe(RkBusAddress where, std::unique_ptr<IRkPtpPipe>& pipe) {
    auto usb = std::make_unique<ClaimedInterface>();
    if (const RkSysError error = usb->Open(where, IsMtpInterface); error != kSysOk) {
        return error;
    }
    pipe = std::make_unique<CRkLibusbPtpPipe>(std::move(usb));
    return kSysOk;
}

}  // namespace rk::linuxusb
