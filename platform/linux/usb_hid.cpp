#include "platform/linux/usb_hid.h"

#include <hidapi.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>

#include "platform/linux/usb_errors.h"
#include "platform/linux/usb_hid_descriptor.h"
#include "platform/linux/usb_paths.h"

namespace rk::linuxusb {
namespace {

// Report descriptors are at most 4 KiB (HID_MAX_DESCRIPTOR_SIZE of the kernel).
constexpr std::size_t kMaxDescriptor = 4096;

bool InitHidapi() {
    static const bool ok = hid_init() == 0;
    return ok;
}

std::optional<RkHidReportLayout> ReadLayout(const std::string& devicePath) {
    const std::optional<std::string> file = HidrawDescriptorPath(devicePath);
    if (!file) {
        return std::nullopt;
    }
    std::ifstream in(*file, std::ios::binary);
    std::vector<std::uint8_t> bytes;
    char c = 0;
    while (bytes.size() <= kMaxDescriptor && in.get(c)) {
        bytes.push_back(static_cast<std::uint8_t>(c));
    }
    if (bytes.empty() || bytes.size() > kMaxDescriptor) {
        return std::nullopt;
    }
    return ParseHidReportDescriptor(bytes);
}

struct HidClose {
    void operator()(hid_device* d) const { hid_close(d); }
};

class CRkHidrawDevice final : public IRkHidDevice {
public:
    CRkHidrawDevice(std::unique_ptr<hid_device, HidClose> device, RkHidReportLayout layout)
        : m_device(std::move(device)), m_layout(std::move(layout)) {}

    std::uint16_t GetOutputReportLength() const override { return m_layout.OutputReportLength(); }
    std::uint16_t GetInputReportLength() const override { return m_layout.InputReportLength(); }

    // hidraw sends a write as it is: a report goes out with the length its id declares (the
    // buffer of the longest report is cut to that). The kernel limits the write to 5 seconds.
    RkSysError WriteReport(std::span<const std::uint8_t> report, std::uint32_t) override {
        if (report.empty()) {
            return kSysErrInvalid;
        }
        std::size_t length = report.size();
        if (const auto declared = m_layout.OutputWriteLength(report[0]); declared) {
            length = std::min<std::size_t>(length, *declared);
        }
        errno = 0;
        const int written = hid_write(m_device.get(), report.data(), length);
        if (written < 0) {
            return FromHidErrno(errno);
        }
        return static_cast<std::size_t>(written) == length ? kSysOk : kSysErrIo;
    }

private:
    std::unique_ptr<hid_device, HidClose> m_device;
    RkHidReportLayout m_layout;
};

}  // namespace

std::vector<RkUsbDeviceInfo> ListHidDevices() {
    std::vector<RkUsbDeviceInfo> devices;
    if (!InitHidapi()) {
        return devices;
    }
    hid_device_info* list = hid_enumerate(0, 0);
    for (const hid_device_info* d = list; d != nullptr; d = d->next) {
        if (d->bus_type != HID_API_BUS_USB || d->path == nullptr) {
            continue;
        }
        // One entry per node, though the library lists each top-level collection.
        const std::string path = d->path;
        if (std::none_of(devices.begin(), devices.end(),
                         [&](const RkUsbDeviceInfo& seen) { return seen.path == path; })) {
            devices.push_back({path, RkUsbKind::kHid, d->vendor_id, d->product_id});
        }
    }
    hid_free_enumeration(list);
    return devices;
}

RkSysError OpenHidrawDevice(const std::string& path, std::unique_ptr<IRkHidDevice>& device) {
    if (!InitHidapi()) {
        return kSysErrNotSupported;
    }
    errno = 0;
    std::unique_ptr<hid_device, HidClose> opened(hid_open_path(path.c_str()));
    if (!opened) {
        return errno == ENOENT ? kSysErrNotFound : FromHidErrno(errno);
    }
    device = std::make_unique<CRkHidrawDevice>(std::move(opened),
                                               ReadLayout(path).value_or(RkHidReportLayout{}));
    return kSysOk;
}

}  // namespace rk::linuxusb
