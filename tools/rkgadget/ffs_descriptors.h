// The blobs a FunctionFS function writes to its ep0 before it can be bound: the descriptors
// (format v2, full and high speed) and the strings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rkgadget {

// One interface with a bulk IN endpoint (number 1) and a bulk OUT endpoint (number 2);
// 64-byte packets at full speed, 512 at high speed. With `interruptIn`, an interrupt IN
// endpoint (number 3) follows, as a still-image interface has for its events.
struct InterfaceSpec {
    std::uint8_t interfaceClass = 0x08;  // mass storage
    std::uint8_t subClass = 0x06;        // SCSI transparent command set
    std::uint8_t protocol = 0x50;        // bulk-only transport
    bool interruptIn = false;
};

std::vector<std::uint8_t> BulkInterfaceDescriptors(const InterfaceSpec& iface);
// One string (the interface's name) in US English.
std::vector<std::uint8_t> InterfaceStrings(const std::string& name);

}  // namespace rkgadget
