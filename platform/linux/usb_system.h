// The USB libraries of the Linux host behind one narrow interface: libusb (the bus, claimed
// interfaces and their bulk pipes), hidapi on hidraw (HID nodes) and libmtp (MTP devices).
//
// Everything the host's USB side decides (which interface, which endpoints, how a report is
// cut, how a PTP transaction runs, when a halted endpoint is cleared, which error it answers)
// sits above this interface and is tested against a fake of it. Each call is one exchange with
// the system, in bytes and numbers only, so that a recording decorator and a replaying fake each
// take one small class.
//
// The real implementation (`MakeLinuxUsb`) owns the library contexts: made on first use,
// released when the object goes. The host owns it and shares it with the devices it hands out,
// so a device never outlives the context it stands on.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/linux/usb_paths.h"

namespace rk::linuxusb {

// One device on the bus as its descriptors describe it.
struct RkUsbDeviceRecord {
    RkBusAddress where;
    std::vector<std::uint8_t> deviceDescriptor;  // the 18-byte device descriptor
    std::vector<std::uint8_t> configuration;     // the active configuration, all its descriptors
};

// One hidraw node of the HID library's list.
struct RkHidNodeRecord {
    std::string path;  // "/dev/hidrawN"
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    bool onUsb = false;
};

// One device the MTP library takes for an MTP device.
struct RkMtpDeviceRecord {
    RkBusAddress where;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
};

// An open USB device with one claimed interface; released and closed when it goes.
class IRkUsbInterface {
public:
    virtual ~IRkUsbInterface() = default;
    // One bulk or interrupt transfer to or from an endpoint; `transferred` is what moved, also
    // on failure. A halted endpoint fails with EPIPE.
    virtual RkSysError Write(std::uint8_t endpoint, std::span<const std::uint8_t> data,
                             std::uint32_t timeoutMs, std::uint32_t& transferred) = 0;
    virtual RkSysError Read(std::uint8_t endpoint, std::span<std::uint8_t> data,
                            std::uint32_t timeoutMs, std::uint32_t& transferred) = 0;
    virtual RkSysError ClearHalt(std::uint8_t endpoint) = 0;
};

// An open hidraw node.
class IRkHidNode {
public:
    virtual ~IRkHidNode() = default;
    // Writes the bytes as they are; 0 or the errno of the failed write.
    virtual int Write(std::span<const std::uint8_t> bytes, std::size_t& written) = 0;
};

class IRkLinuxUsb {
public:
    virtual ~IRkLinuxUsb() = default;

    // ---- libusb --------------------------------------------------------------------------------
    // kSysErrNotSupported when the USB library cannot reach the bus.
    virtual RkSysError ListDevices(std::vector<RkUsbDeviceRecord>& devices) = 0;
    // Opens the device at `where`, lets the kernel driver go and claims the interface.
    virtual RkSysError ClaimInterface(RkBusAddress where, std::uint8_t interfaceNumber,
                                      std::unique_ptr<IRkUsbInterface>& claimed) = 0;

    // ---- hidapi --------------------------------------------------------------------------------
    virtual RkSysError ListHidNodes(std::vector<RkHidNodeRecord>& nodes) = 0;
    // 0 or the errno of the failed open.
    virtual int OpenHidNode(const std::string& path, std::unique_ptr<IRkHidNode>& node) = 0;
    // The node's report descriptor as the kernel keeps it; at most `limit` bytes are read.
    virtual RkSysError ReadHidReportDescriptor(const std::string& path, std::size_t limit,
                                               std::vector<std::uint8_t>& bytes) = 0;

    // ---- libmtp --------------------------------------------------------------------------------
    // True when the MTP library is initialised and can reach the bus.
    virtual bool MtpUsable() = 0;
    virtual RkSysError ListMtpDevices(std::vector<RkMtpDeviceRecord>& devices) = 0;
    // Opens the device through the MTP library, reads the manufacturer text and lets the
    // device go again. kSysErrIo when the library cannot open it (it does not say why).
    virtual RkSysError ReadMtpManufacturer(RkBusAddress where, std::string& manufacturer) = 0;
};

// The real thing over libusb, hidapi and libmtp.
std::shared_ptr<IRkLinuxUsb> MakeLinuxUsb();

}  // namespace rk::linuxusb
