/*
 * Puts libusb, hidapi and libmtp behind one object that sets each library up on first use and
 * remembers whether that worked. Listings ask the library afresh on each call and copy the results
 * into plain records, with libusb's parsed descriptors turned back into bytes. Claimed interfaces
 * and open HID nodes are handed out as objects that own their handle, and they have to go before
 * the object that made them, since its destructor shuts the libraries down. Where locks nest, the
 * order is m_mtpMutex, m_usbMutex, g_libraryMutex.
 */
#include "platform/linux/usb_system.h"

#include <hidapi.h>
#include <libmtp.h>
#include <libusb.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "platform/linux/usb_errors.h"

namespace rk::linuxusb {
namespace {

// hidapi and libmtp keep their state per process by their own design: hidapi a last-error text
// that hid_init and hid_exit reset, libmtp tables that LIBMTP_Init fills once and nothing ever
// frees. These two values are the one place that knows it, so that several owners of the USB
// seam (one host, or a test's second one) neither reset each other nor fill the tables twice.
std::mutex g_libraryMutex;
// Counts the owners whose AcquireHidapi succeeded; hid_init runs on the step from 0 to 1 and
// hid_exit on the step back to 0.
int g_hidUsers = 0;
bool g_mtpInitialised = false;

bool AcquireHidapi() {
    const std::lock_guard lock(g_libraryMutex);
    if (g_hidUsers == 0 && hid_init() != 0) {
        // The count stays at 0, so another owner may try hid_init again later.
        return false;
    }
    ++g_hidUsers;
    return true;
}

// Call once for each successful AcquireHidapi and not after a failed one, or the count would reach
// 0 while another owner still uses the library.
void ReleaseHidapi() {
    const std::lock_guard lock(g_libraryMutex);
    if (--g_hidUsers == 0) {
        hid_exit();
    }
}

void InitLibmtp() {
    const std::lock_guard lock(g_libraryMutex);
    if (!g_mtpInitialised) {
        LIBMTP_Init();
        g_mtpInitialised = true;
    }
}

void Put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// libusb hands out descriptors it has parsed; the seam carries them as the bus sent them.
std::vector<std::uint8_t> DeviceBytes(const libusb_device_descriptor& d) {
    // libusb gives the 16-bit fields in host order, so Put16 restores the little-endian order of
    // the bus: 0x1234 becomes 34 12. The sizes add up to 2 + 2 + 4 + 6 + 4 = 18 bytes.
    std::vector<std::uint8_t> out = {LIBUSB_DT_DEVICE_SIZE, LIBUSB_DT_DEVICE};
    Put16(out, d.bcdUSB);
    out.insert(out.end(),
               {d.bDeviceClass, d.bDeviceSubClass, d.bDeviceProtocol, d.bMaxPacketSize0});
    Put16(out, d.idVendor);
    Put16(out, d.idProduct);
    Put16(out, d.bcdDevice);
    out.insert(out.end(), {d.iManufacturer, d.iProduct, d.iSerialNumber, d.bNumConfigurations});
    return out;
}

// The configuration, its interfaces (every alternate setting) and their endpoints; class- and
// vendor-specific descriptors are left out.
std::vector<std::uint8_t> ConfigurationBytes(const libusb_config_descriptor& c) {
    // The two zeros at offsets 2 and 3 hold the place of the total length, which is known only
    // once everything below has been appended.
    std::vector<std::uint8_t> out = {LIBUSB_DT_CONFIG_SIZE,
                                     LIBUSB_DT_CONFIG,
                                     0,
                                     0,
                                     c.bNumInterfaces,
                                     c.bConfigurationValue,
                                     c.iConfiguration,
                                     c.bmAttributes,
                                     c.MaxPower};
    for (int i = 0; i < c.bNumInterfaces; ++i) {
        const libusb_interface& itf = c.interface[i];
        for (int a = 0; a < itf.num_altsetting; ++a) {
            const libusb_interface_descriptor& alt = itf.altsetting[a];
            out.insert(out.end(),
                       {LIBUSB_DT_INTERFACE_SIZE, LIBUSB_DT_INTERFACE, alt.bInterfaceNumber,
                        alt.bAlternateSetting, alt.bNumEndpoints, alt.bInterfaceClass,
                        alt.bInterfaceSubClass, alt.bInterfaceProtocol, alt.iInterface});
            for (int e = 0; e < alt.bNumEndpoints; ++e) {
                const libusb_endpoint_descriptor& ep = alt.endpoint[e];
                // Seven bytes for each endpoint: these four, the packet size and the interval. One
                // interface with one setting and two endpoints makes 9 + 9 + 2 * 7 = 32 bytes in
                // all.
                out.insert(out.end(), {LIBUSB_DT_ENDPOINT_SIZE, LIBUSB_DT_ENDPOINT,
                                       ep.bEndpointAddress, ep.bmAttributes});
                Put16(out, ep.wMaxPacketSize);
                out.push_back(ep.bInterval);
            }
        }
    }
    // The total is counted from the bytes written, not taken from the device, whose own figure
    // includes the descriptors left out here. The field has 16 bits, so a longer result is cut at
    // 65535 to keep size and field equal.
    const std::size_t total = std::min<std::size_t>(out.size(), 0xFFFF);
    out.resize(total);
    out[2] = static_cast<std::uint8_t>(total);
    out[3] = static_cast<std::uint8_t>(total >> 8);
    return out;
}

// The 1 also drops the list's reference to each device, so a device pointer must not be used after
// its list has gone unless an open handle keeps the device alive.
struct DeviceListFree {
    void operator()(libusb_device** list) const { libusb_free_device_list(list, 1); }
};
using DeviceList = std::unique_ptr<libusb_device*, DeviceListFree>;

// Takes over a handle that is already open with the interface already claimed, and gives both back
// when it goes.
class CRkLibusbInterface final : public IRkUsbInterface {
public:
    CRkLibusbInterface(libusb_device_handle* handle, int number)
        : m_handle(handle), m_number(number) {}
    ~CRkLibusbInterface() override {
        // The release has to come before the close, while the handle is still valid. With
        // automatic detaching switched on, it also gives the interface back to the kernel driver.
        libusb_release_interface(m_handle, m_number);
        libusb_close(m_handle);
    }
    CRkLibusbInterface(const CRkLibusbInterface&) = delete;
    CRkLibusbInterface& operator=(const CRkLibusbInterface&) = delete;

    RkSysError Write(std::uint8_t endpoint, std::span<const std::uint8_t> data,
                     std::uint32_t timeoutMs, std::uint32_t& transferred) override {
        // libusb takes a mutable buffer for both directions; an OUT transfer only reads it.
        return Transfer(endpoint, const_cast<std::uint8_t*>(data.data()), data.size(), timeoutMs,
                        transferred);
    }
    RkSysError Read(std::uint8_t endpoint, std::span<std::uint8_t> data, std::uint32_t timeoutMs,
                    std::uint32_t& transferred) override {
        return Transfer(endpoint, data.data(), data.size(), timeoutMs, transferred);
    }
    RkSysError ClearHalt(std::uint8_t endpoint) override {
        return FromLibusbError(libusb_clear_halt(m_handle, endpoint));
    }

private:
    // Shared by both directions: libusb takes the direction from the top bit of the endpoint
    // address, not from which method was called. A timeout of 0 means no time limit.
    RkSysError Transfer(std::uint8_t endpoint, std::uint8_t* data, std::size_t length,
                        std::uint32_t timeoutMs, std::uint32_t& transferred) {
        int done = 0;
        const int r = libusb_bulk_transfer(m_handle, endpoint, data, static_cast<int>(length),
                                           &done, timeoutMs);
        // Set before the result is looked at, because a transfer that times out may already have
        // moved some of its bytes.
        transferred = done < 0 ? 0 : static_cast<std::uint32_t>(done);
        return FromLibusbError(r);
    }

    libusb_device_handle* m_handle;
    int m_number;
};

// Owns the open hidapi device and closes it; that has to happen before the last hid_exit.
class CRkHidapiNode final : public IRkHidNode {
public:
    explicit CRkHidapiNode(hid_device* device) : m_device(device) {}
    ~CRkHidapiNode() override { hid_close(m_device); }
    CRkHidapiNode(const CRkHidapiNode&) = delete;
    CRkHidapiNode& operator=(const CRkHidapiNode&) = delete;

    int Write(std::span<const std::uint8_t> bytes, std::size_t& written) override {
        // Cleared first, so that an errno left by some earlier call is not taken for the cause of
        // this failure. If hidapi fails without setting it, EIO stands in.
        errno = 0;
        const int n = hid_write(m_device, bytes.data(), bytes.size());
        written = n < 0 ? 0 : static_cast<std::size_t>(n);
        return n >= 0 ? 0 : (errno != 0 ? errno : EIO);
    }

private:
    hid_device* m_device;
};

// Runs the detection when constructed and frees the list when it goes. On any result but
// LIBMTP_ERROR_NONE, even the plain "no device" one, the list is null and the count 0, so loops
// over it do nothing.
struct RawMtpDevices {
    LIBMTP_raw_device_t* list = nullptr;
    int count = 0;
    LIBMTP_error_number_t result = LIBMTP_ERROR_NONE;
    RawMtpDevices() {
        result = LIBMTP_Detect_Raw_Devices(&list, &count);
        if (result != LIBMTP_ERROR_NONE) {
            list = nullptr;
            count = 0;
        }
    }
    ~RawMtpDevices() { std::free(list); }
    RawMtpDevices(const RawMtpDevices&) = delete;
    RawMtpDevices& operator=(const RawMtpDevices&) = delete;
};

class CRkLinuxUsb final : public IRkLinuxUsb {
public:
    CRkLinuxUsb() = default;
    ~CRkLinuxUsb() override {
        // Null when libusb was not used or could not start. Handles opened on this context must be
        // closed by now.
        if (m_context != nullptr) {
            libusb_exit(m_context);
        }
        // True only if this object raised the shared count, so an object that did not use hidapi
        // takes nothing from the others.
        if (m_hidapi) {
            ReleaseHidapi();
        }
    }
    CRkLinuxUsb(const CRkLinuxUsb&) = delete;
    CRkLinuxUsb& operator=(const CRkLinuxUsb&) = delete;

    RkSysError ListDevices(std::vector<RkUsbDeviceRecord>& devices) override {
        devices.clear();
        DeviceList list;
        std::span<libusb_device*> bus;
        if (const RkSysError error = DevicesNow(list, bus); error != kSysOk) {
            return error;
        }
        for (libusb_device* device : bus) {
            libusb_device_descriptor descriptor{};
            libusb_config_descriptor* config = nullptr;
            if (libusb_get_device_descriptor(device, &descriptor) != LIBUSB_SUCCESS) {
                // A device without a readable device descriptor is left out and the listing goes
                // on with the next.
                continue;
            }
            RkUsbDeviceRecord record;
            record.where = {libusb_get_bus_number(device), libusb_get_device_address(device)};
            record.deviceDescriptor = DeviceBytes(descriptor);
            // Fails for a device that is not configured, for instance; the record is then still
            // listed, with an empty configuration.
            if (libusb_get_active_config_descriptor(device, &config) == LIBUSB_SUCCESS) {
                record.configuration = ConfigurationBytes(*config);
                libusb_free_config_descriptor(config);
            }
            devices.push_back(std::move(record));
        }
        return kSysOk;
    }

    RkSysError ClaimInterface(RkBusAddress where, std::uint8_t interfaceNumber,
                              std::unique_ptr<IRkUsbInterface>& claimed) override {
        DeviceList list;
        std::span<libusb_device*> bus;
        if (const RkSysError error = DevicesNow(list, bus); error != kSysOk) {
            return error;
        }
        for (libusb_device* device : bus) {
            // The address is looked up among the devices present now. A device that was plugged in
            // again usually has a new address, so a place from an older listing may no longer be
            // found.
            if (libusb_get_bus_number(device) != where.bus ||
                libusb_get_device_address(device) != where.address) {
                continue;
            }
            libusb_device_handle* handle = nullptr;
            if (const int r = libusb_open(device, &handle); r != LIBUSB_SUCCESS) {
                return FromLibusbError(r);
            }
            // Has to precede the claim, because libusb detaches the kernel driver inside
            // libusb_claim_interface. The result is not needed: if the driver stays, the claim
            // itself fails.
            libusb_set_auto_detach_kernel_driver(handle, 1);
            if (const int r = libusb_claim_interface(handle, interfaceNumber);
                r != LIBUSB_SUCCESS) {
                // No object owns the handle yet, so this path has to close it by hand.
                libusb_close(handle);
                return FromLibusbError(r);
            }
            // From here the new object owns the handle. The handle holds its own reference to the
            // device, so freeing the list on return does no harm.
            claimed = std::make_unique<CRkLibusbInterface>(handle, interfaceNumber);
            return kSysOk;
        }
        return kSysErrNotFound;
    }

    RkSysError ListHidNodes(std::vector<RkHidNodeRecord>& nodes) override {
        nodes.clear();
        if (!Hidapi()) {
            return kSysErrNotSupported;
        }
        // Zero for both ids matches every vendor and product. The result is null when nothing is
        // found, and the loop is then skipped.
        hid_device_info* list = hid_enumerate(0, 0);
        for (const hid_device_info* d = list; d != nullptr; d = d->next) {
            if (d->path != nullptr) {
                nodes.push_back(
                    {d->path, d->vendor_id, d->product_id, d->bus_type == HID_API_BUS_USB});
            }
        }
        hid_free_enumeration(list);
        return kSysOk;
    }

    int OpenHidNode(const std::string& path, std::unique_ptr<IRkHidNode>& node) override {
        if (!Hidapi()) {
            return EOPNOTSUPP;
        }
        errno = 0;
        hid_device* device = hid_open_path(path.c_str());
        if (device == nullptr) {
            return errno != 0 ? errno : EIO;
        }
        // The caller's pointer is replaced only on success; a failed open leaves it alone.
        node = std::make_unique<CRkHidapiNode>(device);
        return 0;
    }

    RkSysError ReadHidReportDescriptor(const std::string& path, std::size_t limit,
                                       std::vector<std::uint8_t>& bytes) override {
        bytes.clear();
        const std::optional<std::string> file = HidrawDescriptorPath(path);
        if (!file) {
            return kSysErrNotFound;
        }
        std::ifstream in(*file, std::ios::binary);
        if (!in) {
            return errno != 0 ? static_cast<RkSysError>(errno) : kSysErrNotFound;
        }
        char c = 0;
        // The limit is tested before the read, so a limit of 0 reads nothing. A result of exactly
        // `limit` bytes does not tell whether the descriptor was longer.
        while (bytes.size() < limit && in.get(c)) {
            bytes.push_back(static_cast<std::uint8_t>(c));
        }
        return kSysOk;
    }

    // More than a query: the first call may initialise libmtp and the libusb context.
    bool MtpUsable() override {
        const std::lock_guard lock(m_mtpMutex);
        return MtpUsableLocked();
    }

    RkSysError ListMtpDevices(std::vector<RkMtpDeviceRecord>& devices) override {
        devices.clear();
        const std::lock_guard lock(m_mtpMutex);
        if (!MtpUsableLocked()) {
            return kSysErrNotSupported;
        }
        const RawMtpDevices raw;
        // With no device attached this is kSysOk and the count is 0, so the caller gets an empty
        // list and no error.
        if (const RkSysError error = Detected(raw.result); error != kSysOk) {
            return error;
        }
        for (int i = 0; i < raw.count; ++i) {
            const LIBMTP_raw_device_t& d = raw.list[i];
            devices.push_back({{static_cast<std::uint8_t>(d.bus_location), d.devnum},
                               d.device_entry.vendor_id,
                               d.device_entry.product_id});
        }
        return kSysOk;
    }

    RkSysError ReadMtpManufacturer(RkBusAddress where, std::string& manufacturer) override {
        manufacturer.clear();
        const std::lock_guard lock(m_mtpMutex);
        if (!MtpUsableLocked()) {
            return kSysErrNotSupported;
        }
        RawMtpDevices raw;
        if (const RkSysError error = Detected(raw.result); error != kSysOk) {
            return error;
        }
        for (int i = 0; i < raw.count; ++i) {
            LIBMTP_raw_device_t& d = raw.list[i];
            if (d.bus_location != where.bus || d.devnum != where.address) {
                continue;
            }
            // The uncached open skips reading the device's whole object list, which the
            // manufacturer text does not need.
            LIBMTP_mtpdevice_t* mtp = LIBMTP_Open_Raw_Device_Uncached(&d);
            if (mtp == nullptr) {
                return kSysErrIo;
            }
            char* text = LIBMTP_Get_Manufacturername(mtp);
            // Copied before the library's string is freed. A device that gives no text yields an
            // empty string and still kSysOk.
            manufacturer = text != nullptr ? text : "";
            std::free(text);
            // Closes the session and lets go of the interface for the operations to come.
            LIBMTP_Release_Device(mtp);
            return kSysOk;
        }
        return kSysErrNotFound;
    }

private:
    // The libusb context, made on first use; null when the library cannot reach the bus.
    libusb_context* Context() {
        const std::lock_guard lock(m_usbMutex);
        // Tried once in the life of the object: after a failure each later call gets null without
        // another attempt.
        if (!m_contextTried) {
            m_contextTried = true;
            if (libusb_init(&m_context) != LIBUSB_SUCCESS) {
                // Keeps the destructor from calling libusb_exit on a context that was not made.
                m_context = nullptr;
            }
        }
        return m_context;
    }

    // The devices on the bus now; `list` owns them.
    RkSysError DevicesNow(DeviceList& list, std::span<libusb_device*>& devices) {
        // On failure `list` and `devices` stay as they were. On success the span points into the
        // list, so the caller has to keep `list` for as long as it uses the span.
        libusb_context* context = Context();
        if (context == nullptr) {
            return kSysErrNotSupported;
        }
        libusb_device** raw = nullptr;
        const ssize_t count = libusb_get_device_list(context, &raw);
        if (count < 0) {
            return FromLibusbError(static_cast<int>(count));
        }
        list.reset(raw);
        devices = {raw, static_cast<std::size_t>(count)};
        return kSysOk;
    }

    // One attempt for each object, like Context. m_usbMutex is held while AcquireHidapi takes the
    // process-wide lock, so code holding that lock must not call back into here.
    bool Hidapi() {
        const std::lock_guard lock(m_usbMutex);
        if (!m_hidapiTried) {
            m_hidapiTried = true;
            m_hidapi = AcquireHidapi();
        }
        return m_hidapi;
    }

    // The MTP library stands on its own libusb context; the vendor operations on ours. Both
    // must reach the bus, and the library's own attempt is remembered once it has failed.
    bool MtpUsableLocked() {
        // The caller holds m_mtpMutex, which guards m_mtpCannotConnect. Context takes m_usbMutex
        // on top of it, so the two must not be locked the other way round.
        InitLibmtp();
        return !m_mtpCannotConnect && Context() != nullptr;
    }

    // Call with m_mtpMutex held, since it may set the flag. Only a connection failure is
    // remembered; after other errors the next call runs the detection again.
    RkSysError Detected(LIBMTP_error_number_t result) {
        switch (result) {
            case LIBMTP_ERROR_NONE:
            case LIBMTP_ERROR_NO_DEVICE_ATTACHED:
                return kSysOk;
            case LIBMTP_ERROR_CONNECTING:
                m_mtpCannotConnect = true;
                return kSysErrNotSupported;
            default:
                return kSysErrIo;
        }
    }

    // Guards the one-time set-up of the members below it, up to m_mtpMutex. Listings and transfers
    // run without it.
    std::mutex m_usbMutex;
    libusb_context* m_context = nullptr;
    // Tells "not tried yet" from "tried and failed", which a null context alone could not.
    bool m_contextTried = false;
    bool m_hidapi = false;
    bool m_hidapiTried = false;
    // The MTP library is not safe to call from several threads at once.
    std::mutex m_mtpMutex;
    // Once set it stays set, and from then on the MTP calls report the library as unusable.
    bool m_mtpCannotConnect = false;
};

}  // namespace

std::shared_ptr<IRkLinuxUsb> MakeLinuxUsb() {
    // Touches no library yet, so it succeeds even where USB is out of reach; that shows only in
    // the results of later calls.
    return std::make_shared<CRkLinuxUsb>();
}

}  // namespace rk::linuxusb
