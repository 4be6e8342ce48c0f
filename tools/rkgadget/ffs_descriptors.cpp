#include "tools/rkgadget/ffs_descriptors.h"

#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>

namespace rkgadget {
namespace {

class Blob {
public:
    void U8(std::uint32_t v) { m_bytes.push_back(static_cast<std::uint8_t>(v)); }
    void Le16(std::uint32_t v) {
        U8(v & 0xFF);
        U8(v >> 8);
    }
    void Le32(std::uint32_t v) {
        Le16(v & 0xFFFF);
        Le16(v >> 16);
    }
    // Puts the total length at byte 4 (both headers keep it there).
    std::vector<std::uint8_t> Done() {
        // Needs the magic and the length placeholder, 8 bytes, to be there already. The descriptor
        // blob has 20 header bytes plus two sets of 9 + 7 + 7, so 66 bytes, stored as 42 00 00 00.
        const auto n = static_cast<std::uint32_t>(m_bytes.size());
        for (std::size_t i = 0; i < 4; ++i) {
            m_bytes[4 + i] = static_cast<std::uint8_t>(n >> (8 * i));
        }
        return std::move(m_bytes);
    }

private:
    std::vector<std::uint8_t> m_bytes;
};

void Interface(Blob& b, const InterfaceSpec& iface, std::uint32_t packet) {
    b.U8(USB_DT_INTERFACE_SIZE);
    b.U8(USB_DT_INTERFACE);
    b.U8(0);                          // interface number (the gadget renumbers)
    b.U8(0);                          // alternate setting
    b.U8(iface.interruptIn ? 3 : 2);  // endpoints
    b.U8(iface.interfaceClass);
    b.U8(iface.subClass);
    b.U8(iface.protocol);
    b.U8(1);  // iInterface: the first string
    for (const std::uint32_t address : {1U | USB_DIR_IN, 2U | USB_DIR_OUT}) {
        b.U8(USB_DT_ENDPOINT_SIZE);
        b.U8(USB_DT_ENDPOINT);
        b.U8(address);
        b.U8(USB_ENDPOINT_XFER_BULK);
        b.Le16(packet);
        b.U8(0);  // interval
    }
    if (iface.interruptIn) {
        b.U8(USB_DT_ENDPOINT_SIZE);
        b.U8(USB_DT_ENDPOINT);
        b.U8(3U | USB_DIR_IN);
        b.U8(USB_ENDPOINT_XFER_INT);
        b.Le16(64);
        // Every 16 ms: frames at full speed, 2^(n-1) microframes at high speed.
        b.U8(packet == 512 ? 8 : 16);
    }
}

std::uint32_t DescriptorCount(const InterfaceSpec& iface) {
    return iface.interruptIn ? 4 : 3;
}

}  // namespace

std::vector<std::uint8_t> BulkInterfaceDescriptors(const InterfaceSpec& iface) {
    Blob b;
    b.Le32(FUNCTIONFS_DESCRIPTORS_MAGIC_V2);
    b.Le32(0);  // length
    b.Le32(FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC);
    b.Le32(DescriptorCount(iface));  // full-speed descriptors
    b.Le32(DescriptorCount(iface));  // high-speed descriptors
    Interface(b, iface, 64);
    Interface(b, iface, 512);
    return b.Done();
}

std::vector<std::uint8_t> InterfaceStrings(const std::string& name) {
    Blob b;
    b.Le32(FUNCTIONFS_STRINGS_MAGIC);
    b.Le32(0);  // length
    b.Le32(1);  // strings
    b.Le32(1);  // languages
    b.Le16(0x0409);
    for (const char c : name) {
        b.U8(static_cast<unsigned char>(c));
    }
    // The closing zero counts in the length: "Storage" gives 16 + 2 + 7 + 1 = 26 bytes.
    b.U8(0);
    return b.Done();
}

}  // namespace rkgadget
