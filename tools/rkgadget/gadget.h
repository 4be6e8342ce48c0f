// A USB gadget in configfs with one function: either FunctionFS (the configfs directories, the
// functionfs mount, ep0 with its descriptors and strings, the two bulk endpoint files) or the
// kernel's HID function (its report descriptor, and the /dev/hidgN node of its reports once
// bound). Binding to a UDC (dummy_hcd's dummy_udc.N in the VM lane) is a plug, unbinding an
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
    // A gadget with the HID function: `reportLength` is its longest report with the id byte
    // (the endpoints' packet size and the length of each output report read). The report node
    // is made in `nodeDir` and opened by Bind.
    static std::unique_ptr<CRkGadget> CreateHid(const std::string& configfsRoot,
                                                const std::string& name, const GadgetIds& ids,
                                                const std::vector<std::uint8_t>& reportDescriptor,
                                                std::uint16_t reportLength,
                                                const std::string& nodeDir, std::string& error);
    ~CRkGadget();
    CRkGadget(const CRkGadget&) = delete;
    CRkGadget& operator=(const CRkGadget&) = delete;

    bool Bind(const std::string& udc, std::string& error);
    void Unbind();

    int Ep0() const { return m_ep0; }  // -1 for the HID function
    int EpIn() const { return m_epIn; }
    int EpOut() const { return m_epOut; }
    int HidNode() const { return m_hid; }  // after Bind; -1 for FunctionFS

private:
    CRkGadget() = default;
    bool MakeDevice(const std::string& configfsRoot, const std::string& name, const GadgetIds& ids,
                    const std::string& function, std::string& error);
    bool Make(const std::string& configfsRoot, const std::string& name, const GadgetIds& ids,
              const std::string& mountDir, const std::vector<std::uint8_t>& descriptors,
              const std::vector<std::uint8_t>& strings, std::string& error);
    bool OpenHidNode(std::string& error);
    bool LinkFunction(const std::string& function, std::string& error);
    bool MakeDir(const std::string& path, std::string& error);

    std::string m_hidFunction;  // configfs directory of the HID function
    std::string m_hidNode;      // the node made for its reports
    int m_hid = -1;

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
