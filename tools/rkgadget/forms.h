// What each of the player's forms looks like on the bus as a gadget: its USB ids and strings,
// its one interface, and the bus (dummy_hcd UDC) it appears on. The normal firmware's forms,
// the updater firmware and the boot ROM each have a bus of their own, so a form change is a
// different device on a different bus, as a re-enumeration is for the host.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sim/sim_types.h"
#include "tools/rkgadget/ffs_descriptors.h"
#include "tools/rkgadget/gadget.h"

namespace rkgadget {

enum class Service : std::uint8_t {
    kBulkOnly,  // mass storage: bulk-only transport in front of the player's SCSI handling
    kBootRom,   // recovery: blocks on bulk OUT to the boot ROM's download
};

struct FormGadget {
    GadgetIds ids;
    InterfaceSpec interface;
    std::string interfaceName;
    std::string name;  // configfs gadget name, one per form
    unsigned bus = 0;  // index into the UDC list
    Service service = Service::kBulkOnly;
};

// The gadget of `form`, or nullopt for a form the bridge does not serve (unplugged, HID, MTP).
std::optional<FormGadget> GadgetOfForm(const rksim::Settings& settings, rksim::Form form);

}  // namespace rkgadget
