// Feeds arbitrary MTP answers to the program: PTP containers from the device's bulk IN pipe to
// the session that runs the vendor operations on the Linux host (any length, type, code,
// transaction and parameter count, in any number of transfers), and the host's MTP device
// answers (manufacturer, canonical name, response code and parameters of each operation) to the
// device layer that finds the player and reads its updater version.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "device/mtp_device.h"
#include "framework/version_info.h"
#include "fuzz/fuzz_input.h"
#include "platform/linux/usb_ptp.h"
#include "platform/sim/sim_host.h"
#include "tests/support/host_doubles.h"

namespace {

// The device's pipes: what is sent is dropped, each transfer received comes from the input.
class CRkFuzzPipe final : public rk::linuxusb::IRkPtpPipe {
public:
    explicit CRkFuzzPipe(CRkFuzzInput& input) : m_input(input) {}
    rk::RkSysError Send(std::span<const std::uint8_t> /*bytes*/,
                        std::uint32_t /*timeoutMs*/) override {
        return m_input.Byte() == 0xEE ? rk::kSysErrIo : rk::kSysOk;
    }
    rk::RkSysError Receive(std::span<std::uint8_t> buffer, std::uint32_t /*timeoutMs*/,
                           std::uint32_t& received) override {
        received = 0;
        if (m_input.Empty()) {
            return rk::kSysErrTimedOut;
        }
        const std::vector<std::uint8_t> bytes = m_input.Bytes(m_input.U16() % 600);
        const std::size_t n = std::min(bytes.size(), buffer.size());
        std::copy_n(bytes.begin(), n, buffer.begin());
        received = static_cast<std::uint32_t>(n);
        return rk::kSysOk;
    }

private:
    CRkFuzzInput& m_input;
};

class CRkFuzzMtpDevice final : public rk::IRkMtpDevice {
public:
    explicit CRkFuzzMtpDevice(CRkFuzzInput& input) : m_input(input) {}
    std::string GetManufacturer() override { return Text(); }
    std::string GetCanonicalName() override { return Text(); }
    rk::RkSysError VendorOperation(std::uint16_t /*code*/, std::span<const std::uint32_t> params,
                                   rk::RkMtpResponse& response) override {
        RkFuzzCheck(params.size() <= 5);
        response.code = m_input.U16();
        response.paramCount = m_input.Byte();
        for (std::uint32_t& p : response.params) {
            p = m_input.U32();
        }
        return m_input.Byte() < 16 ? rk::kSysErrIo : rk::kSysOk;
    }

private:
    std::string Text() {
        const std::vector<std::uint8_t> bytes = m_input.Bytes(m_input.Byte() % 48);
        return std::string(bytes.begin(), bytes.end());
    }
    CRkFuzzInput& m_input;
};

// The simulated host with one MTP device whose answers come from the input.
class CRkFuzzHost final : public CRkForwardingHost {
public:
    CRkFuzzHost(rk::IRkHost& inner, CRkFuzzInput& input)
        : CRkForwardingHost(inner), m_input(input) {}
    std::vector<rk::RkUsbDeviceInfo> ListUsbDevices() override {
        return {rk::RkUsbDeviceInfo{"fuzz-mtp", rk::RkUsbKind::kMtp, 0x1234, 0x5678}};
    }
    rk::RkSysError OpenMtpDevice(const std::string& /*path*/,
                                 std::unique_ptr<rk::IRkMtpDevice>& device) override {
        device = std::make_unique<CRkFuzzMtpDevice>(m_input);
        return rk::kSysOk;
    }

private:
    CRkFuzzInput& m_input;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CRkFuzzInput input(std::span(data, size));
    if (input.Byte() % 2 == 0) {
        // One session on the Linux host's pipes.
        CRkFuzzPipe pipe(input);
        rk::linuxusb::CRkPtpSession session(pipe);
        if (session.Open() == rk::kSysOk) {
            for (int i = 0; i < 4 && !input.Empty(); ++i) {
                const std::uint32_t params[] = {input.U32(), input.U32()};
                rk::RkMtpResponse response;
                if (session.Run(input.U16(), std::span(params).first(input.Byte() % 3), response) ==
                    rk::kSysOk) {
                    RkFuzzCheck(response.paramCount <= rk::linuxusb::kPtpMaxParams);
                }
            }
            session.Close();
        }
        return 0;
    }
    // The device layer over the host's MTP device.
    static rk::CRkSimHost sim;
    CRkFuzzHost host(sim, input);
    CRkError error;
    RkDeviceContext context;
    context.pError = &error;
    context.pHost = &host;
    CRkMtpDevice device(context, "RKMP", 0x1234, 0x5678);
    if (device.Open() == RKERR_SUCCESS) {
        CRkVersionInfo version;
        device.GetUpdaterNandVersion(&version);
        device.ResetToUpdater();
        device.EraseBootManagerAndChipReset();
    }
    return 0;
}
