// What each of the player's forms looks like on the bus as a gadget: its USB ids and strings,
// its one interface, and the bus (dummy_hcd UDC) it appears on. The normal firmware's forms,
// the updater firmware and the boot ROM each have a bus of their own, so a form change is a
// different device on a different bus, as a re-enumeration is for the host.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/sim_types.h"
#include "tools/rkgadget/ffs_descriptors.h"
#include "tools/rkgadget/gadget.h"

namespace rkgadget {

enum class Service : std::uint8_t {
    kBulkOnly,  // mass storage: bulk-only transport in front of the player's SCSI handling
    kBootRom,   // recovery: blocks on bulk OUT to the boot ROM's download
    kHid,       // the boot ROM's HID form: output reports to its download (configfs HID)
    kMtp,       // the normal firmware's MTP form: PTP containers on a still-image interface
};

struct FormGadget {
    GadgetIds ids;
    InterfaceSpec interface;
    std::string interfaceName;
    std::string name;  // configfs gadget name, one per form
    unsigned bus = 0;  // index into the UDC list
    Service service = Service::kBulkOnly;
};

// The gadget of `form`, or nullopt for a form the bridge does not serve (unplugged).
std::optional<FormGadget> GadgetOfForm(const rksim::Settings& settings, rksim::Form form);

// The HID form's report descriptor: a vendor collection with output reports 1 (the command)
// and 2 (data) and input report 1, each as long as the player's settings say (lengths there
// include the report-id byte). Empty when a length is below 2 or above 4096.
std::vector<std::uint8_t> HidReportDescriptor(const rksim::Settings& settings);

}  // namespace rkgadget
