// A USB gadget in configfs with one FunctionFS function: the configfs directories, the
// functionfs mount, ep0 with its descriptors and strings, the two bulk endpoint files, and the
// binding to a UDC (dummy_hcd's dummy_udc.N in the VM lane). Binding is a plug, unbinding an
// unplug. Everything it made is removed again when it goes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace rkgadget {

struct GadgetIds {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::uint16_t deviceRelease = 0x0100;
    std::string manufacturer;
    std::string product;
    std::string serial;
};

class CRkGadget {
public:
    // Makes gadget `name` under `configfsRoot` (/sys/kernel/config) and mounts its function at
    // `mountDir`; writes `descriptors` and `strings` to ep0 and opens the endpoints. Null and
    // `error` set when a step fails (what was made is removed again).
    static std::unique_ptr<CRkGadget> Create(const std::string& configfsRoot,
                                             const std::string& name, const GadgetIds& ids,
                                             const std::string& mountDir,
                                             const std::vector<std::uint8_t>& descriptors,
                                             const std::vector<std::uint8_t>& strings,
                                             std::string& error);
    ~CRkGadget();
    CRkGadget(const CRkGadget&) = delete;
    CRkGadget& operator=(const CRkGadget&) = delete;

    bool Bind(const std::string& udc, std::string& error);
    void Unbind();

    int Ep0() const { return m_ep0; }
    int EpIn() const { return m_epIn; }
    int EpOut() const { return m_epOut; }

private:
    CRkGadget() = default;
    bool Make(const std::string& configfsRoot, const std::string& name, const GadgetIds& ids,
              const std::string& mountDir, const std::vector<std::uint8_t>& descriptors,
              const std::vector<std::uint8_t>& strings, std::string& error);

    std::string m_dir;                // configfs gadget directory
    std::vector<std::string> m_made;  // directories and links to remove, in order made
    std::string m_mountDir;
    bool m_mounted = false;
    bool m_bound = false;
    int m_ep0 = -1;
    int m_epIn = -1;
    int m_epOut = -1;
};

}  // namespace rkgadget
