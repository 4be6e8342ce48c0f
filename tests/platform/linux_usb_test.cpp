// The parts of the Linux host's USB side that need no device: report lengths from HID report
// descriptors, PTP containers and sessions over a scripted pipe, device paths, error numbers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <libusb.h>

#include <cerrno>
#include <deque>

#include "device/mtp_device.h"
#include "platform/linux/usb_errors.h"
#include "platform/linux/usb_hid_descriptor.h"
#include "platform/linux/usb_paths.h"
#include "platform/linux/usb_ptp.h"

namespace {

using namespace rk;
using namespace rk::linuxusb;
using Bytes = std::vector<std::uint8_t>;

// ---- HID report descriptors ----------------------------------------------------------------

// Report id 1: 31 output bytes; id 2: 64 output bytes; id 3: 64 input bytes (a vendor page).
const Bytes kBootRomDescriptor = {
    0x06, 0x00, 0xFF,  // Usage Page (vendor)
    0x09, 0x01,        // Usage
    0xA1, 0x01,        // Collection (application)
    0x15, 0x00,        // Logical Minimum 0
    0x26, 0xFF, 0x00,  // Logical Maximum 255
    0x75, 0x08,        // Report Size 8
    0x85, 0x01,        // Report ID 1
    0x95, 0x1F,        // Report Count 31
    0x09, 0x01,        // Usage
    0x91, 0x02,        // Output
    0x85, 0x02,        // Report ID 2
    0x95, 0x40,        // Report Count 64
    0x09, 0x01,        // Usage
    0x91, 0x02,        // Output
    0x85, 0x03,        // Report ID 3
    0x95, 0x40,        // Report Count 64
    0x09, 0x01,        // Usage
    0x81, 0x02,        // Input
    0x85, 0x04,        // Report ID 4
    0x96, 0x00, 0x02,  // Report Count 512
    0xB1, 0x02,        // Feature (does not count)
    0xC0,              // End Collection
};

TEST(HidReportDescriptor, LengthsPerReportIdAndLongestWithIdByte) {
    const auto layout = ParseHidReportDescriptor(kBootRomDescriptor);
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->OutputReportLength(), 65);
    EXPECT_EQ(layout->InputReportLength(), 65);
    EXPECT_EQ(layout->OutputWriteLength(1), 32u);
    EXPECT_EQ(layout->OutputWriteLength(2), 65u);
    EXPECT_EQ(layout->OutputWriteLength(3), std::nullopt);
    EXPECT_EQ(layout->OutputWriteLength(4), std::nullopt);
}

TEST(HidReportDescriptor, TableOfLayouts) {
    const struct {
        const char* what;
        Bytes descriptor;
        std::uint16_t output;
        std::uint16_t input;
    } cases[] = {
        {"no report ids", {0x75, 0x08, 0x95, 0x40, 0x91, 0x02}, 65, 0},
        {"bits rounded up to bytes", {0x75, 0x01, 0x95, 0x03, 0x91, 0x02, 0x81, 0x02}, 2, 2},
        {"items add up",
         {0x75, 0x08, 0x95, 0x10, 0x91, 0x02, 0x75, 0x04, 0x95, 0x02, 0x91, 0x02},
         18,
         0},
        {"push and pop restore the globals",
         {0x75, 0x08, 0x95, 0x04, 0xA4, 0x75, 0x01, 0x95, 0x03, 0x81, 0x02, 0xB4, 0x91, 0x02},
         5,
         2},
        {"four-byte data",
         {0x77, 0x08, 0x00, 0x00, 0x00, 0x97, 0x20, 0x00, 0x00, 0x00, 0x91, 0x02},
         33,
         0},
        {"long item skipped",
         {0xFE, 0x02, 0x10, 0xAA, 0xBB, 0x75, 0x08, 0x95, 0x02, 0x91, 0x02},
         3,
         0},
        {"no output reports", {0x75, 0x08, 0x95, 0x40, 0x81, 0x02}, 0, 65},
        {"empty", {}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto layout = ParseHidReportDescriptor(c.descriptor);
        ASSERT_TRUE(layout);
        EXPECT_EQ(layout->OutputReportLength(), c.output);
        EXPECT_EQ(layout->InputReportLength(), c.input);
    }
}

TEST(HidReportDescriptor, RefusesBrokenDescriptors) {
    const struct {
        const char* what;
        Bytes descriptor;
    } cases[] = {
        {"cut inside an item", {0x75, 0x08, 0x96, 0x40}},
        {"cut inside a long item", {0xFE, 0x05, 0x10, 0x00}},
        {"long item without its header", {0xFE, 0x01}},
        {"pop without push", {0xB4}},
        {"report longer than 64 KiB", {0x75, 0x20, 0x97, 0x00, 0x00, 0x01, 0x00, 0x91, 0x02}},
        {"many items adding past 64 KiB",
         {0x75, 0xFF, 0x96, 0xFF, 0x03, 0x91, 0x02, 0x91, 0x02, 0x91, 0x02}},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(ParseHidReportDescriptor(c.descriptor)) << c.what;
    }
    Bytes deep(17, 0xA4);
    EXPECT_FALSE(ParseHidReportDescriptor(deep)) << "push nested too deep";
    deep.pop_back();
    EXPECT_TRUE(ParseHidReportDescriptor(deep));
}

// ---- PTP -----------------------------------------------------------------------------------

Bytes Container(std::uint16_t type, std::uint16_t code, std::uint32_t tid,
                std::vector<std::uint32_t> params, std::size_t extra = 0) {
    Bytes b;
    auto le32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        }
    };
    le32(static_cast<std::uint32_t>(12 + 4 * params.size() + extra));
    b.push_back(static_cast<std::uint8_t>(type));
    b.push_back(static_cast<std::uint8_t>(type >> 8));
    b.push_back(static_cast<std::uint8_t>(code));
    b.push_back(static_cast<std::uint8_t>(code >> 8));
    le32(tid);
    for (std::uint32_t p : params) {
        le32(p);
    }
    b.resize(b.size() + extra, 0xAB);
    return b;
}

TEST(PtpContainers, CommandAndResponseLayout) {
    const std::uint32_t params[] = {0xFE, 7};
    EXPECT_EQ(EncodePtpCommand(0x97F5, 0x01020304, params),
              (Bytes{20, 0, 0, 0, 1, 0, 0xF5, 0x97, 4, 3, 2, 1, 0xFE, 0, 0, 0, 7, 0, 0, 0}));

    RkMtpResponse response;
    ASSERT_TRUE(DecodePtpResponse(Container(3, 0x2001, 9, {1, 2, 0x0304}), 9, response));
    EXPECT_EQ(response.code, 0x2001);
    EXPECT_EQ(response.paramCount, 3u);
    EXPECT_EQ(response.params[0], 1u);
    EXPECT_EQ(response.params[2], 0x0304u);

    Bytes longer = Container(3, 0x2001, 9, {1, 2, 3, 4, 5, 6});
    Bytes cut = Container(3, 0x2001, 9, {1});
    cut.resize(14);
    Bytes odd = Container(3, 0x2001, 9, {}, 2);
    const Bytes wrong[] = {Container(3, 0x2001, 8, {}),
                           Container(2, 0x2001, 9, {}),
                           longer,
                           cut,
                           odd,
                           Bytes{12, 0, 0}};
    for (const Bytes& w : wrong) {
        EXPECT_FALSE(DecodePtpResponse(w, 9, response));
    }
}

// A pipe that answers from a script and keeps what was sent.
class ScriptedPipe : public IRkPtpPipe {
public:
    struct Reply {
        RkSysError error = kSysOk;
        Bytes bytes;
    };
    std::deque<Reply> replies;
    std::vector<Bytes> sent;

    RkSysError Send(std::span<const std::uint8_t> bytes, std::uint32_t) override {
        sent.emplace_back(bytes.begin(), bytes.end());
        return kSysOk;
    }
    RkSysError Receive(std::span<std::uint8_t> buffer, std::uint32_t,
                       std::uint32_t& received) override {
        received = 0;
        if (replies.empty()) {
            return kSysErrTimedOut;
        }
        const Reply r = replies.front();
        replies.pop_front();
        std::copy(r.bytes.begin(), r.bytes.end(), buffer.begin());
        received = static_cast<std::uint32_t>(r.bytes.size());
        return r.error;
    }
};

TEST(PtpSession, ReadsTheWholeResponseOfAVendorOperation) {
    ScriptedPipe pipe;
    const Bytes data = Container(2, 0x97F5, 1, {}, 1000);
    pipe.replies = {
        {kSysOk, Container(3, 0x201E, 0, {})},              // session already open: taken as it is
        {kSysOk, Bytes(data.begin(), data.begin() + 512)},  // an unasked data phase, dropped
        {kSysOk, Bytes(data.begin() + 512, data.end())},
        {kSysOk, {}},  // zero-length packet
        {kSysOk, Container(3, 0x2001, 1, {1, 2, 34})},
        {kSysErrNoDevice, {}},  // gone before the session closes
    };
    CRkPtpSession session(pipe);
    ASSERT_EQ(session.Open(), kSysOk);
    RkMtpResponse response;
    const std::uint32_t params[] = {0xFE, 7};
    ASSERT_EQ(session.Run(0x97F5, params, response), kSysOk);
    EXPECT_EQ(response.code, 0x2001);
    EXPECT_EQ(response.paramCount, 3u);
    EXPECT_EQ(response.params[2], 34u);
    EXPECT_EQ(session.Close(), kSysOk);

    ASSERT_EQ(pipe.sent.size(), 3u);
    EXPECT_EQ(pipe.sent[0], Container(1, 0x1002, 0, {1}));
    EXPECT_EQ(pipe.sent[1], Container(1, 0x97F5, 1, {0xFE, 7}));
    EXPECT_EQ(pipe.sent[2], Container(1, 0x1003, 2, {}));
}

TEST(PtpSession, OddAnswersAreErrors) {
    const Bytes kData100 = Container(2, 0x97F3, 1, {}, 100);
    const struct {
        const char* what;
        std::vector<ScriptedPipe::Reply> replies;
        RkSysError expected;
    } cases[] = {
        {"response of another transaction", {{kSysOk, Container(3, 0x2001, 5, {})}}, kSysErrIo},
        {"runt", {{kSysOk, Bytes{1, 2, 3}}}, kSysErrIo},
        {"unknown container type", {{kSysOk, Container(4, 0x2001, 1, {})}}, kSysErrIo},
        {"data cut off",
         {{kSysOk, Bytes(kData100.begin(), kData100.begin() + 50)}},
         kSysErrTimedOut},
        {"data ended by a zero-length packet",
         {{kSysOk, Bytes(kData100.begin(), kData100.begin() + 50)}, {kSysOk, {}}},
         kSysErrIo},
        {"no answer", {}, kSysErrTimedOut},
        {"only zero-length packets", std::vector<ScriptedPipe::Reply>(8, {kSysOk, {}}), kSysErrIo},
        {"device gone", {{kSysErrNoDevice, {}}}, kSysErrNoDevice},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedPipe pipe;
        pipe.replies.assign(c.replies.begin(), c.replies.end());
        CRkPtpSession session(pipe);
        RkMtpResponse response;
        EXPECT_EQ(session.Run(0x97F3, {}, response), c.expected);
    }

    // A data phase that never ends is dropped only up to its bound.
    ScriptedPipe endless;
    Bytes header = Container(2, 0, 1, {});
    header[0] = header[1] = header[2] = header[3] = 0xFF;
    endless.replies.push_back({kSysOk, header});
    for (int i = 0; i < 100; ++i) {
        endless.replies.push_back({kSysOk, Bytes(16 * 1024, 0)});
    }
    CRkPtpSession session(endless);
    RkMtpResponse response;
    EXPECT_EQ(session.Run(0x97F3, {}, response), kSysErrIo);
    EXPECT_GT(endless.replies.size(), 30u);

    // Refused session: the device's answer is not OK.
    ScriptedPipe refusing;
    refusing.replies.push_back({kSysOk, Container(3, 0x2019, 0, {})});
    CRkPtpSession refused(refusing);
    EXPECT_EQ(refused.Open(), kSysErrIo);
}

// ---- paths and names -----------------------------------------------------------------------

TEST(UsbPaths, BusAndAddressRoundTripAndBadPathsAreRefused) {
    const RkBusAddress where{3, 117};
    const std::string path = FormatUsbPath(kBulkPathPrefix, where);
    EXPECT_EQ(path, "usb-bulk:3:117");
    const auto parsed = ParseUsbPath(path, kBulkPathPrefix);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->bus, 3);
    EXPECT_EQ(parsed->address, 117);
    for (const char* bad : {"usb-bulk:3", "usb-bulk:3:", "usb-bulk::1", "usb-bulk:256:1",
                            "usb-bulk:1:2x", "usb-bulk:-1:2", "usb-mtp:1:2", "/dev/hidraw0"}) {
        EXPECT_FALSE(ParseUsbPath(bad, kBulkPathPrefix)) << bad;
    }
}

TEST(UsbPaths, MtpCanonicalNameIsFoundByTheDeviceMatcher) {
    const std::string name = MtpCanonicalName(0xF1E7, 0x2D10, {1, 9});
    EXPECT_EQ(name, "usb#vid_f1e7&pid_2d10#001-009");
    EXPECT_TRUE(CRkMtpDevice::CanonicalNameMatches(name, 0xF1E7, 0x2D10));
    EXPECT_FALSE(CRkMtpDevice::CanonicalNameMatches(name, 0xF1E7, 0x2D11));
}

TEST(UsbPaths, DescriptorOnlyForHidrawNodes) {
    EXPECT_EQ(HidrawDescriptorPath("/dev/hidraw12"),
              "/sys/class/hidraw/hidraw12/device/report_descriptor");
    for (const char* bad :
         {"/dev/hidraw", "/dev/hidraw1/../sda", "/tmp/hidraw1", "hidraw1", "/dev/hidrawx"}) {
        EXPECT_FALSE(HidrawDescriptorPath(bad)) << bad;
    }
}

// ---- error numbers -------------------------------------------------------------------------

TEST(UsbErrors, LibraryCodesBecomeSystemErrors) {
    const std::pair<int, RkSysError> libusb[] = {
        {LIBUSB_SUCCESS, kSysOk},
        {LIBUSB_ERROR_TIMEOUT, kSysErrTimedOut},
        {LIBUSB_ERROR_NO_DEVICE, kSysErrNoDevice},
        {LIBUSB_ERROR_ACCESS, kSysErrAccess},
        {LIBUSB_ERROR_BUSY, kSysErrBusy},
        {LIBUSB_ERROR_PIPE, static_cast<RkSysError>(EPIPE)},
        {LIBUSB_ERROR_IO, kSysErrIo},
        {LIBUSB_ERROR_OTHER, kSysErrIo},
        {-1234, kSysErrIo},
    };
    for (const auto& [code, expected] : libusb) {
        EXPECT_EQ(FromLibusbError(code), expected) << code;
    }
    const std::pair<int, RkSysError> hid[] = {
        {ENODEV, kSysErrNoDevice},
        {ESHUTDOWN, kSysErrNoDevice},
        {ETIMEDOUT, kSysErrTimedOut},
        {EACCES, kSysErrAccess},
        {0, kSysErrIo},
        {EPIPE, EPIPE},
    };
    for (const auto& [error, expected] : hid) {
        EXPECT_EQ(FromHidErrno(error), expected) << error;
    }
}

}  // namespace
