#include "platform/linux/usb_hid.h"

#include <algorithm>
#include <cerrno>
#include <optional>

#include "platform/linux/usb_errors.h"
#include "platform/linux/usb_hid_descriptor.h"

namespace rk::linuxusb {
namespace {

std::optional<RkHidReportLayout> ReadLayout(IRkLinuxUsb& usb, const std::string& path) {
    std::vector<std::uint8_t> bytes;
    // One byte past the limit tells a descriptor that is too long from one that just fits.
    if (usb.ReadHidReportDescriptor(path, kMaxHidDescriptor + 1, bytes) != kSysOk ||
        bytes.empty() || bytes.size() > kMaxHidDescriptor) {
        return std::nullopt;
    }
    return ParseHidReportDescriptor(bytes);
}

class CRkHidrawDevice final : public IRkHidDevice {
public:
    CRkHidrawDevice(std::shared_ptr<IRkLinuxUsb> usb, std::unique_ptr<IRkHidNode> node,
                    RkHidReportLayout layout)
        : m_usb(std::move(usb)), m_node(std::move(node)), m_layout(std::move(layout)) {}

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
        std::size_t written = 0;
        if (const int error = m_node->Write(report.first(length), written); error != 0) {
            return FromHidErrno(error);
        }
        return written == length ? kSysOk : kSysErrIo;
    }

private:
    std::shared_ptr<IRkLinuxUsb> m_usb;  // outlives the node
    std::unique_ptr<IRkHidNode> m_node;
    RkHidReportLayout m_layout;
};

}  // namespace

std::vector<RkUsbDeviceInfo> ListHidDevices(IRkLinuxUsb& usb) {
    std::vector<RkUsbDeviceInfo> devices;
    std::vector<RkHidNodeRecord> nodes;
    if (usb.ListHidNodes(nodes) != kSysOk) {
        return devices;
    }
    for (const RkHidNodeRecord& n : nodes) {
        // One entry per node, though the library lists each top-level collection.
        if (!n.onUsb || n.path.empty() ||
            std::any_of(devices.begin(), devices.end(),
                        [&](const RkUsbDeviceInfo& seen) { return seen.path == n.path; })) {
            continue;
        }
        devices.push_back({n.path, RkUsbKind::kHid, n.vendorId, n.productId});
    }
    return devices;
}

RkSysError OpenHidDevice(const std::shared_ptr<IRkLinuxUsb>& usb, const std::string& path,
                         std::unique_ptr<IRkHidDevice>& device) {
    std::unique_ptr<IRkHidNode> node;
    if (const int error = usb->OpenHidNode(path, node); error != 0 || !node) {
        return error == ENOENT ? kSysErrNotFound : FromHidErrno(error);
    }
    device = std::make_unique<CRkHidrawDevice>(
        usb, std::move(node), ReadLayout(*usb, path).value_or(RkHidReportLayout{}));
    return kSysOk;
}

}  // namespace rk::linuxusb
