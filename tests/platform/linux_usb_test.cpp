// The Linux host's USB side without a device: report lengths from HID report descriptors,
// USB configurations, PTP containers and sessions over a scripted pipe, device paths, error
// numbers, and the devices of every form over a fake of the USB seam.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <libusb.h>

#include <cerrno>
#include <deque>

#include "device/mtp_device.h"
#include "platform/linux/usb_bulk.h"
#include "platform/linux/usb_descriptors.h"
#include "platform/linux/usb_devices.h"
#include "platform/linux/usb_errors.h"
#include "platform/linux/usb_hid.h"
#include "platform/linux/usb_hid_descriptor.h"
#include "platform/linux/usb_mtp.h"
#include "platform/linux/usb_paths.h"
#include "platform/linux/usb_ptp.h"
#include "platform/linux/usb_system.h"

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

// The lengths count the id byte in front of the data. Id 1 declares 31 bytes and is written as 32,
// id 2 declares 64 and is written as 65, and the longest of them gives OutputReportLength. Id 3
// has only input and id 4 only a feature report, so asking for their write length gives nullopt
// and not 0.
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
    // The expected lengths have one byte more than the data even where the descriptor names no
    // report id: 8 bits times 64 is 64 bytes, so 65. A direction with no reports at all stays 0
    // and does not become 1.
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
    // Bits are summed over all items of a report before they are rounded up. In "items add up", 8
    // x 16 plus 4 x 2 is 136 bits, 17 bytes, and 18 with the id byte. In the push and pop case the
    // input takes the inner 1 x 3 bits, one byte, and the output after the pop takes the saved 8 x
    // 4 bits, four bytes, which gives 2 and 5.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto layout = ParseHidReportDescriptor(c.descriptor);
        ASSERT_TRUE(layout);
        EXPECT_EQ(layout->OutputReportLength(), c.output);
        EXPECT_EQ(layout->InputReportLength(), c.input);
    }
}

// A descriptor that breaks a rule gives no layout at all, not the part parsed so far. The 64 KiB
// bound holds for a single item, as 32 bits x 65536 is 262144 bytes, and for the sum: 255 x 1023
// bits is about 32608 bytes, so two such items still fit and the third goes over.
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
    // Each 0xA4 is a push with no data. Seventeen are one too many and sixteen are accepted, which
    // also shows that pushes left open at the end of the descriptor are no error.
    Bytes deep(17, 0xA4);
    EXPECT_FALSE(ParseHidReportDescriptor(deep)) << "push nested too deep";
    deep.pop_back();
    EXPECT_TRUE(ParseHidReportDescriptor(deep));
}

// ---- PTP -----------------------------------------------------------------------------------

Bytes Container(std::uint16_t type, std::uint16_t code, std::uint32_t tid,
                std::vector<std::uint32_t> params, std::size_t extra = 0) {
    // Builds one PTP container: length, type, code, transaction id and 32-bit parameters, all
    // little-endian. The tests use it both for the device's answers and for the commands they
    // expect to have been sent.
    Bytes b;
    auto le32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        }
    };
    // The length counts the 12-byte header itself, so three parameters give 24 and a data
    // container with 1000 extra bytes gives 1012.
    le32(static_cast<std::uint32_t>(12 + 4 * params.size() + extra));
    b.push_back(static_cast<std::uint8_t>(type));
    b.push_back(static_cast<std::uint8_t>(type >> 8));
    b.push_back(static_cast<std::uint8_t>(code));
    b.push_back(static_cast<std::uint8_t>(code >> 8));
    le32(tid);
    for (std::uint32_t p : params) {
        le32(p);
    }
    // The filler stands for a data phase's payload. With an amount that is not a multiple of four
    // it makes a response whose parameters do not divide evenly.
    b.resize(b.size() + extra, 0xAB);
    return b;
}

TEST(PtpContainers, CommandAndResponseLayout) {
    // Two parameters make the length 12 + 2 x 4 = 20. The expected bytes are written out by hand
    // and not built with Container, so a mistake in byte order could not hide in both.
    const std::uint32_t params[] = {0xFE, 7};
    EXPECT_EQ(EncodePtpCommand(0x97F5, 0x01020304, params),
              (Bytes{20, 0, 0, 0, 1, 0, 0xF5, 0x97, 4, 3, 2, 1, 0xFE, 0, 0, 0, 7, 0, 0, 0}));

    // The second argument is the transaction the caller waits for, and the decoder refuses a
    // response that carries another one. paramCount comes from the container's length: (24 - 12) /
    // 4 = 3.
    RkMtpResponse response;
    ASSERT_TRUE(DecodePtpResponse(Container(3, 0x2001, 9, {1, 2, 0x0304}), 9, response));
    EXPECT_EQ(response.code, 0x2001);
    EXPECT_EQ(response.paramCount, 3u);
    EXPECT_EQ(response.params[0], 1u);
    EXPECT_EQ(response.params[2], 0x0304u);

    // Six parameters are one more than a PTP container may carry, so the decoder must refuse them
    // and not write past its parameter array.
    Bytes longer = Container(3, 0x2001, 9, {1, 2, 3, 4, 5, 6});
    Bytes cut = Container(3, 0x2001, 9, {1});
    // The header still says 16 bytes while only 14 are there.
    cut.resize(14);
    // The length of 14 agrees with the bytes here, but the two bytes after the header are not a
    // whole parameter.
    Bytes odd = Container(3, 0x2001, 9, {}, 2);
    const Bytes wrong[] = {Container(3, 0x2001, 8, {}),
                           Container(2, 0x2001, 9, {}),
                           longer,
                           cut,
                           odd,
                           Bytes{12, 0, 0}};
    // Besides the three above, the list has another transaction's response, a data container where
    // a response is due, and a buffer too short to hold even the length field.
    for (const Bytes& w : wrong) {
        EXPECT_FALSE(DecodePtpResponse(w, 9, response));
    }
}

// A pipe that answers from a script and keeps what was sent.
class ScriptedPipe : public IRkPtpPipe {
public:
    // One answer to one Receive call. The error is returned together with the bytes, so a script
    // can mix good transfers and failures in any order.
    struct Reply {
        RkSysError error = kSysOk;
        Bytes bytes;
    };
    std::deque<Reply> replies;
    std::vector<Bytes> sent;

    // Sending succeeds whatever the script holds, so the failures in these tests come from the
    // receiving side. The bytes are copied because the caller's span is only good during the call.
    RkSysError Send(std::span<const std::uint8_t> bytes, std::uint32_t) override {
        sent.emplace_back(bytes.begin(), bytes.end());
        return kSysOk;
    }
    RkSysError Receive(std::span<std::uint8_t> buffer, std::uint32_t,
                       std::uint32_t& received) override {
        // The count is cleared first, so that a caller sees 0 and not an old value when the script
        // has run out. An exhausted script acts like a silent device and times out.
        received = 0;
        if (replies.empty()) {
            return kSysErrTimedOut;
        }
        const Reply r = replies.front();
        replies.pop_front();
        // A reply is copied whole, so a script may only hold replies that fit the buffer the
        // session reads into. The largest used here is 16 KiB.
        std::copy(r.bytes.begin(), r.bytes.end(), buffer.begin());
        received = static_cast<std::uint32_t>(r.bytes.size());
        return r.error;
    }
};

TEST(PtpSession, ReadsTheWholeResponseOfAVendorOperation) {
    ScriptedPipe pipe;
    // The container is 12 + 1000 = 1012 bytes and reaches the session in two transfers of 512 and
    // 500. The session has to go by the length in the header to know that the second one belongs
    // to the same data phase.
    const Bytes data = Container(2, 0x97F5, 1, {}, 1000);
    pipe.replies = {
        {kSysOk, Container(3, 0x201E, 0, {})},              // session already open: taken as it is
        {kSysOk, Bytes(data.begin(), data.begin() + 512)},  // an unasked data phase, dropped
        {kSysOk, Bytes(data.begin() + 512, data.end())},
        {kSysOk, {}},  // zero-length packet
        {kSysOk, Container(3, 0x2001, 1, {1, 2, 34})},
        {kSysErrNoDevice, {}},  // gone before the session closes
    };
    // The six replies are used in order: one by Open, four by Run, which passes over the data and
    // the empty packet until the response comes, and one by Close.
    CRkPtpSession session(pipe);
    ASSERT_EQ(session.Open(), kSysOk);
    RkMtpResponse response;
    const std::uint32_t params[] = {0xFE, 7};
    ASSERT_EQ(session.Run(0x97F5, params, response), kSysOk);
    EXPECT_EQ(response.code, 0x2001);
    EXPECT_EQ(response.paramCount, 3u);
    EXPECT_EQ(response.params[2], 34u);
    // Close gives kSysOk although its read reported the device gone. The operation's result is
    // already in hand by then, and a failed goodbye must not spoil it.
    EXPECT_EQ(session.Close(), kSysOk);

    // Exactly three commands go out, so nothing is sent again after the dropped data. Opening uses
    // transaction 0 and passes session id 1, the operation is transaction 1 and closing is
    // transaction 2.
    ASSERT_EQ(pipe.sent.size(), 3u);
    EXPECT_EQ(pipe.sent[0], Container(1, 0x1002, 0, {1}));
    EXPECT_EQ(pipe.sent[1], Container(1, 0x97F5, 1, {0xFE, 7}));
    EXPECT_EQ(pipe.sent[2], Container(1, 0x1003, 2, {}));
}

TEST(PtpSession, OddAnswersAreErrors) {
    // The header promises 112 bytes. The cases below hand over only the first 50 of them, to see
    // how the session takes a data phase that stops early.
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
    // Run is called here without Open, so each script starts directly with the operation's answer.
    // The error tells the causes apart: silence is a timeout, bytes that make no sense are
    // kSysErrIo, and an error of the pipe comes through unchanged. Eight empty packets must give
    // kSysErrIo, which means the session gives up by itself before it finds the script empty and
    // gets a timeout.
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
    // The length field becomes 0xFFFFFFFF, far more than the hundred 16 KiB blocks queued below
    // could fill.
    header[0] = header[1] = header[2] = header[3] = 0xFF;
    endless.replies.push_back({kSysOk, header});
    for (int i = 0; i < 100; ++i) {
        endless.replies.push_back({kSysOk, Bytes(16 * 1024, 0)});
    }
    CRkPtpSession session(endless);
    RkMtpResponse response;
    // An exhausted script would give kSysErrTimedOut, so kSysErrIo shows that the session stopped
    // on its own.
    EXPECT_EQ(session.Run(0x97F3, {}, response), kSysErrIo);
    // Of the 101 replies at least 31 must be left. The session may therefore read the header and
    // no more than 69 blocks, a little over 1 MiB, before it gives up.
    EXPECT_GT(endless.replies.size(), 30u);

    // Refused session: the device's answer is not OK.
    ScriptedPipe refusing;
    refusing.replies.push_back({kSysOk, Container(3, 0x2019, 0, {})});
    // Among the answers that are not OK, Open accepts "session already open" (0x201E, used above).
    // 0x2019 is refused and becomes kSysErrIo.
    CRkPtpSession refused(refusing);
    EXPECT_EQ(refused.Open(), kSysErrIo);
}

// ---- paths and names -----------------------------------------------------------------------

TEST(UsbPaths, BusAndAddressRoundTripAndBadPathsAreRefused) {
    // The path is how a listed device is named again when it is opened, so what FormatUsbPath
    // writes ParseUsbPath must read back to the same bus and address.
    const RkBusAddress where{3, 117};
    const std::string path = FormatUsbPath(kBulkPathPrefix, where);
    EXPECT_EQ(path, "usb-bulk:3:117");
    const auto parsed = ParseUsbPath(path, kBulkPathPrefix);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->bus, 3);
    EXPECT_EQ(parsed->address, 117);
    // Both numbers must be there, be plain digits to the end of the text and fit a byte, which is
    // why 256, a minus sign and "2x" fail. The prefix must match too, so a path of one device form
    // cannot open another.
    for (const char* bad : {"usb-bulk:3", "usb-bulk:3:", "usb-bulk::1", "usb-bulk:256:1",
                            "usb-bulk:1:2x", "usb-bulk:-1:2", "usb-mtp:1:2", "/dev/hidraw0"}) {
        EXPECT_FALSE(ParseUsbPath(bad, kBulkPathPrefix)) << bad;
    }
}

TEST(UsbPaths, MtpCanonicalNameIsFoundByTheDeviceMatcher) {
    // The name carries both ids as four lower-case hex digits, then bus and address padded to
    // three digits. The matcher looks for the ids in it, so a change to this format has to be made
    // together with CanonicalNameMatches.
    const std::string name = MtpCanonicalName(0xF1E7, 0x2D10, {1, 9});
    EXPECT_EQ(name, "usb#vid_f1e7&pid_2d10#001-009");
    EXPECT_TRUE(CRkMtpDevice::CanonicalNameMatches(name, 0xF1E7, 0x2D10));
    EXPECT_FALSE(CRkMtpDevice::CanonicalNameMatches(name, 0xF1E7, 0x2D11));
}

TEST(UsbPaths, DescriptorOnlyForHidrawNodes) {
    EXPECT_EQ(HidrawDescriptorPath("/dev/hidraw12"),
              "/sys/class/hidraw/hidraw12/device/report_descriptor");
    // The node's name becomes part of a path under /sys, so only digits may follow "/dev/hidraw".
    // Otherwise a name with "/../" in it would lead to some other file.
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
    // Codes without a better match, even ones libusb does not define, become kSysErrIo, so a
    // failure can never turn into kSysOk. A stalled endpoint keeps its own number, EPIPE, since
    // the bulk device clears a halt on that error.
    for (const auto& [code, expected] : libusb) {
        EXPECT_EQ(FromLibusbError(code), expected) << code;
    }
    // These are errno values and not libusb codes. Zero becomes kSysErrIo, because the function is
    // asked about a failure and must not report success when errno was left unset. ESHUTDOWN
    // counts as a device that is gone, like ENODEV, and EPIPE passes through as it is.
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

namespace {

// ---- USB configurations --------------------------------------------------------------------

Bytes Configuration(const std::vector<Bytes>& descriptors) {
    // Starts with the nine-byte configuration header and appends the descriptors in the order
    // given. The interface count in it stays 1 even for cases with two interfaces, so the finders
    // are tested by the descriptors that are there and not by that count.
    Bytes b = {9, 2, 0, 0, 1, 1, 0, 0x80, 50};
    for (const Bytes& d : descriptors) {
        b.insert(b.end(), d.begin(), d.end());
    }
    // The total length is known only after everything is appended: 9 + 9 + 7 = 25 for
    // kRecoveryConfig. The finders check it against the bytes they get, so it has to be right in
    // the well-formed cases.
    b[2] = static_cast<std::uint8_t>(b.size());
    b[3] = static_cast<std::uint8_t>(b.size() >> 8);
    return b;
}
// The class comes before the endpoint count in the arguments, but after it in the descriptor. The
// count is only what the descriptor claims; the endpoints themselves are separate descriptors that
// follow.
Bytes Interface(std::uint8_t number, std::uint8_t alternate, std::uint8_t cls,
                std::uint8_t endpoints) {
    return {9, 4, number, alternate, endpoints, cls, 0, 0, 0};
}
// The top bit of the address gives the direction: 0x01 is OUT endpoint 1 and 0x82 is IN endpoint
// 2. The low bits of the attributes give the transfer type, and the bytes 0, 2 are a packet size
// of 512.
Bytes Endpoint(std::uint8_t address, std::uint8_t attributes) {
    return {7, 5, address, attributes, 0, 2, 0};
}
constexpr std::uint8_t kBulk = 2;
constexpr std::uint8_t kInterrupt = 3;

// The ids lie at offsets 8 and 10, low byte first. The other fields are plausible fill for a
// device with one configuration.
Bytes DeviceDescriptor(std::uint16_t vendorId, std::uint16_t productId) {
    return {18,
            1,
            0,
            2,
            0,
            0,
            0,
            64,
            static_cast<std::uint8_t>(vendorId),
            static_cast<std::uint8_t>(vendorId >> 8),
            static_cast<std::uint8_t>(productId),
            static_cast<std::uint8_t>(productId >> 8),
            0,
            1,
            1,
            2,
            0,
            1};
}

// Three configurations that the table below and the device tests share: a vendor interface with
// just a bulk OUT endpoint, an MTP interface with its three endpoints, and a disk that neither
// finder may accept although it has bulk endpoints.
const Bytes kRecoveryConfig = Configuration({Interface(0, 0, 0xFF, 1), Endpoint(0x01, kBulk)});
const Bytes kMtpConfig = Configuration({Interface(0, 0, 0x06, 3), Endpoint(0x01, kBulk),
                                        Endpoint(0x82, kBulk), Endpoint(0x83, kInterrupt)});
const Bytes kDiskConfig =
    Configuration({Interface(0, 0, 0x08, 2), Endpoint(0x01, kBulk), Endpoint(0x82, kBulk)});

TEST(UsbDescriptors, TheRecoveryAndMtpInterfacesAreFoundInTheirConfigurations) {
    // An interface is judged by its class together with the endpoints that follow it in the same
    // alternate setting. Recovery needs the vendor class and a bulk OUT. MTP needs bulk OUT, bulk
    // IN and interrupt IN, and takes class 6 or the vendor class, so one interface can satisfy
    // both finders.
    const struct {
        const char* what;
        Bytes configuration;
        int recovery;  // interface number, -1 none
        int mtp;
    } cases[] = {
        {"recovery device", kRecoveryConfig, 0, -1},
        {"MTP device", kMtpConfig, -1, 0},
        {"mass storage", kDiskConfig, -1, -1},
        {"vendor interface second",
         Configuration({Interface(0, 0, 0x08, 1), Endpoint(0x01, kBulk), Interface(1, 0, 0xFF, 1),
                        Endpoint(0x02, kBulk)}),
         1, -1},
        {"vendor interface without bulk OUT",
         Configuration({Interface(0, 0, 0xFF, 1), Endpoint(0x81, kBulk)}), -1, -1},
        {"endpoints of another alternate setting do not count",
         Configuration({Interface(0, 0, 0xFF, 0), Interface(0, 1, 0xFF, 1), Endpoint(0x01, kBulk)}),
         -1, -1},
        {"vendor-class MTP interface is both",
         Configuration({Interface(2, 0, 0xFF, 3), Endpoint(0x01, kBulk), Endpoint(0x82, kBulk),
                        Endpoint(0x83, kInterrupt)}),
         2, 2},
        {"MTP without its interrupt endpoint",
         Configuration({Interface(0, 0, 0x06, 2), Endpoint(0x01, kBulk), Endpoint(0x82, kBulk)}),
         -1, -1},
        {"class descriptors between are skipped",
         Configuration({Interface(0, 0, 0xFF, 1), Bytes{5, 0x24, 0, 1, 2}, Endpoint(0x03, kBulk)}),
         0, -1},
        // Malformed: nothing is found, whatever the bytes after the fault say.
        {"zero-length descriptor",
         Configuration({Bytes{0, 4}, Interface(0, 0, 0xFF, 1), Endpoint(0x01, kBulk)}), -1, -1},
        {"descriptor past the total length",
         Configuration({Interface(0, 0, 0xFF, 1), Bytes{9, 5, 0x01, kBulk}}), -1, -1},
        {"interface descriptor too short",
         Configuration({Bytes{5, 4, 0, 0, 1}, Endpoint(0x01, kBulk)}), -1, -1},
        {"endpoint descriptor too short",
         Configuration({Interface(0, 0, 0xFF, 1), Bytes{4, 5, 0x01, kBulk}}), -1, -1},
        {"not a configuration", DeviceDescriptor(1, 2), -1, -1},
        {"cut header", Bytes{9, 2, 9, 0}, -1, -1},
        {"empty", Bytes{}, -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto recovery = FindRecoveryInterface(c.configuration);
        const auto mtp = FindMtpInterface(c.configuration);
        // A finder returns an empty optional when nothing fits. It is turned into -1 here because
        // 0 is a valid interface number.
        EXPECT_EQ(recovery ? recovery->interfaceNumber : -1, c.recovery);
        EXPECT_EQ(mtp ? mtp->interfaceNumber : -1, c.mtp);
    }
    // A total length beyond the bytes there are.
    Bytes cut = kRecoveryConfig;
    // The header still says 25 bytes but 24 are left, so the whole configuration is refused, even
    // though its interface is intact.
    cut.pop_back();
    EXPECT_FALSE(FindRecoveryInterface(cut));

    // The three endpoints are told apart by direction and transfer type. Both 0x82 and 0x83 are
    // IN, and only the attributes say which one is for bulk data.
    const auto mtp = FindMtpInterface(kMtpConfig);
    ASSERT_TRUE(mtp);
    EXPECT_EQ(mtp->bulkOut, 0x01);
    EXPECT_EQ(mtp->bulkIn, 0x82);
    EXPECT_EQ(mtp->interruptIn, 0x83);

    const auto ids = ParseDeviceDescriptor(DeviceDescriptor(0xF1E7, 0x2D10));
    ASSERT_TRUE(ids);
    EXPECT_EQ(ids->vendorId, 0xF1E7);
    EXPECT_EQ(ids->productId, 0x2D10);
    // The descriptor's first byte still says 18 while 17 are there. The line after it tries the
    // other way to be wrong: enough bytes, but of descriptor type 2.
    Bytes shortDevice = DeviceDescriptor(1, 2);
    shortDevice.pop_back();
    EXPECT_FALSE(ParseDeviceDescriptor(shortDevice));
    EXPECT_FALSE(ParseDeviceDescriptor(kRecoveryConfig));
}

// ---- the devices over a fake USB seam ------------------------------------------------------

// The USB seam as a script: the bus's devices, what each exchange answers, and a log of them.
class FakeUsb : public IRkLinuxUsb {
public:
    // Holds only a plain reference to the fake and logs when it is destroyed. The fake therefore
    // has to outlive it, which is the job of the shared pointer the devices keep.
    struct Claimed : IRkUsbInterface {
        FakeUsb& usb;
        explicit Claimed(FakeUsb& u) : usb(u) {}
        ~Claimed() override { usb.log.push_back("release"); }
        RkSysError Write(std::uint8_t endpoint, std::span<const std::uint8_t> data, std::uint32_t,
                         std::uint32_t& transferred) override {
            usb.log.push_back("write " + std::to_string(endpoint));
            // The data is kept even when the write is about to fail, so written shows what was
            // attempted and not what arrived.
            usb.written.emplace_back(data.begin(), data.end());
            RkSysError error = kSysOk;
            transferred = static_cast<std::uint32_t>(data.size());
            // Each entry in writeErrors is used up by one write, which then reports 0 bytes. With
            // the queue empty, writes succeed in full.
            if (!usb.writeErrors.empty()) {
                error = usb.writeErrors.front();
                usb.writeErrors.pop_front();
                transferred = 0;
            }
            return error;
        }
        RkSysError Read(std::uint8_t endpoint, std::span<std::uint8_t> data, std::uint32_t,
                        std::uint32_t& transferred) override {
            usb.log.push_back("read " + std::to_string(endpoint));
            transferred = 0;
            if (usb.reads.empty()) {
                return kSysErrTimedOut;
            }
            const Bytes answer = usb.reads.front();
            usb.reads.pop_front();
            // An answer longer than the caller's buffer is cut and its rest is lost, so no second
            // read can fetch it.
            const std::size_t n = std::min(answer.size(), data.size());
            std::copy_n(answer.begin(), n, data.begin());
            transferred = static_cast<std::uint32_t>(n);
            return kSysOk;
        }
        // A cleared halt leaves its mark only in the log, where its place after the failed write
        // can be checked.
        RkSysError ClearHalt(std::uint8_t endpoint) override {
            usb.log.push_back("clear " + std::to_string(endpoint));
            return kSysOk;
        }
    };
    struct HidNode : IRkHidNode {
        FakeUsb& usb;
        explicit HidNode(FakeUsb& u) : usb(u) {}
        int Write(std::span<const std::uint8_t> bytes, std::size_t& written) override {
            usb.written.emplace_back(bytes.begin(), bytes.end());
            // The node keeps the whole report but may say that it took less. That is how a short
            // write with no error is acted out.
            written = std::min(bytes.size(), usb.hidWriteLimit);
            return usb.hidWriteError;
        }
    };

    ~FakeUsb() override {
        // Set on destruction so that a test can see the moment the last owner lets go. The flag
        // belongs to the test and must live longer than the fake.
        if (gone != nullptr) {
            *gone = true;
        }
    }

    RkSysError ListDevices(std::vector<RkUsbDeviceRecord>& out) override {
        // The list is filled even when an error is returned, so code that overlooked the error
        // would go on to find its device and fail the test.
        out = devices;
        return listError;
    }
    RkSysError ClaimInterface(RkBusAddress where, std::uint8_t number,
                              std::unique_ptr<IRkUsbInterface>& claimed) override {
        // Logged before the error check, so refused claims appear in the log too, but without a
        // "release" after them.
        log.push_back("claim " + std::to_string(where.bus) + ":" + std::to_string(where.address) +
                      " #" + std::to_string(number));
        if (claimError != kSysOk) {
            return claimError;
        }
        claimed = std::make_unique<Claimed>(*this);
        return kSysOk;
    }
    RkSysError ListHidNodes(std::vector<RkHidNodeRecord>& out) override {
        out = hidNodes;
        return kSysOk;
    }
    // Returns an errno value, 0 for success, and not an RkSysError like the methods around it.
    // Turning it into one is left to the device code under test.
    int OpenHidNode(const std::string& path, std::unique_ptr<IRkHidNode>& node) override {
        log.push_back("open " + path);
        if (hidOpenError != 0) {
            return hidOpenError;
        }
        node = std::make_unique<HidNode>(*this);
        return 0;
    }
    RkSysError ReadHidReportDescriptor(const std::string&, std::size_t limit,
                                       std::vector<std::uint8_t>& bytes) override {
        // Hands over at most limit bytes, as a bounded read of a file would, and fills them in
        // even when hidDescriptorError is set.
        bytes.assign(hidDescriptor.begin(),
                     hidDescriptor.begin() +
                         static_cast<std::ptrdiff_t>(std::min(limit, hidDescriptor.size())));
        return hidDescriptorError;
    }
    bool MtpUsable() override { return mtpUsable; }
    RkSysError ListMtpDevices(std::vector<RkMtpDeviceRecord>& out) override {
        out = mtpDevices;
        return kSysOk;
    }
    RkSysError ReadMtpManufacturer(RkBusAddress, std::string& text) override {
        text = manufacturer;
        return manufacturerError;
    }

    std::vector<RkUsbDeviceRecord> devices;
    RkSysError listError = kSysOk;
    RkSysError claimError = kSysOk;
    // writeErrors and reads are used up from the front as calls come in, while the other settings
    // keep their value until a test changes them.
    std::deque<RkSysError> writeErrors;
    std::deque<Bytes> reads;
    // Bulk and HID writes go into the same list. Only the bulk ones are also logged.
    std::vector<Bytes> written;
    std::vector<std::string> log;

    std::vector<RkHidNodeRecord> hidNodes;
    int hidOpenError = 0;
    int hidWriteError = 0;
    // SIZE_MAX means that the node takes any report in full.
    std::size_t hidWriteLimit = SIZE_MAX;
    Bytes hidDescriptor;
    RkSysError hidDescriptorError = kSysOk;

    bool mtpUsable = true;
    std::vector<RkMtpDeviceRecord> mtpDevices;
    // The trailing spaces are deliberate test data: the device must pass the text on untrimmed.
    std::string manufacturer = "ZUMA  ";
    RkSysError manufacturerError = kSysOk;

    bool* gone = nullptr;
};

class UsbDevices : public ::testing::Test {
protected:
    UsbDevices() {
        // The disk at 1:4 has the same vendor id as the MTP player, and 2:10 has a good recovery
        // configuration behind a broken device descriptor. Neither may be listed, so both the ids
        // and the configuration have to be readable and right.
        usb->devices = {{{1, 4}, DeviceDescriptor(0xF1E7, 0x2D10), kDiskConfig},
                        {{1, 5}, DeviceDescriptor(0xF1E8, 0x0100), kRecoveryConfig},
                        {{2, 9}, DeviceDescriptor(0xF1E7, 0x2D30), kMtpConfig},
                        {{2, 10}, Bytes{1, 2, 3}, kRecoveryConfig}};
        usb->hidNodes = {{"/dev/hidraw1", 0xF1E8, 0x0200, true},
                         {"/dev/hidraw1", 0xF1E8, 0x0200, true},  // a second collection
                         {"/dev/hidraw0", 0x046D, 0xC52B, false}};
        usb->mtpDevices = {{{2, 9}, 0xF1E7, 0x2D30}};
        usb->hidDescriptor = kBootRomDescriptor;
    }
    // This initializer runs before the constructor's body, which fills the fake. It is a shared
    // pointer because the opened devices become owners of it as well.
    std::shared_ptr<FakeUsb> usb = std::make_shared<FakeUsb>();
};

TEST_F(UsbDevices, ListsEachFormOnceAndMtpOnlyWhenItIsAvailable) {
    const auto summary = [](const std::vector<RkUsbDeviceInfo>& devices) {
        std::vector<std::string> out;
        for (const auto& d : devices) {
            // A space, two ids of four hex digits, the colon and the terminator take 11 of the 16
            // bytes.
            char ids[16];
            std::snprintf(ids, sizeof ids, " %04x:%04x", d.vendorId, d.productId);
            out.push_back(d.path + ids);
        }
        return out;
    };
    // The forms come in the order bulk, HID, MTP. The node listed twice appears once, and the last
    // HID node is left out.
    EXPECT_EQ(summary(ListUsbDevices(*usb)),
              (std::vector<std::string>{"usb-bulk:1:5 f1e8:0100", "/dev/hidraw1 f1e8:0200",
                                        "usb-mtp:2:9 f1e7:2d30"}));
    usb->mtpUsable = false;
    EXPECT_FALSE(IsMtpAvailable(*usb));
    EXPECT_EQ(ListUsbDevices(*usb).size(), 2u);
    std::unique_ptr<IRkMtpDevice> mtp;
    EXPECT_EQ(OpenMtpDevice(usb, "usb-mtp:2:9", mtp), kSysErrNotSupported);
    // Neither listing nor the refused open has claimed an interface or opened a node, so looking
    // for devices does not disturb one in use.
    EXPECT_TRUE(usb->log.empty());
}

TEST_F(UsbDevices, BulkWritesGoToTheClaimedInterfaceAndAHaltIsCleared) {
    std::unique_ptr<IRkBulkDevice> device;
    ASSERT_EQ(OpenBulkDevice(usb, "usb-bulk:1:5", device), kSysOk);
    const Bytes block(512, 0x5A);
    std::uint32_t transferred = 0;
    EXPECT_EQ(device->Write(block, 1000, transferred), kSysOk);
    EXPECT_EQ(transferred, 512u);
    // The halt is cleared so that later writes can get through, but the caller still gets EPIPE
    // and the block is not sent again. Whether to repeat it is the caller's decision.
    usb->writeErrors = {static_cast<RkSysError>(EPIPE)};
    EXPECT_EQ(device->Write(block, 1000, transferred), static_cast<RkSysError>(EPIPE));
    EXPECT_EQ(transferred, 0u);
    usb->writeErrors = {kSysErrTimedOut};
    EXPECT_EQ(device->Write(block, 1000, transferred), kSysErrTimedOut);
    device.reset();
    // There is one "clear 1", right after the stalled write. The timeout that follows causes none,
    // and the single claim lasts from opening until the device is destroyed.
    EXPECT_EQ(usb->log, (std::vector<std::string>{"claim 1:5 #0", "write 1", "write 1", "clear 1",
                                                  "write 1", "release"}));
    EXPECT_EQ(usb->written.front(), block);

    const struct {
        const char* path;
        RkSysError listError;
        RkSysError claimError;
        RkSysError expected;
    } failures[] = {
        {"usb-bulk:1", kSysOk, kSysOk, kSysErrNotFound},
        {"usb-bulk:1:6", kSysOk, kSysOk, kSysErrNotFound},
        {"usb-bulk:1:4", kSysOk, kSysOk, kSysErrNotSupported},  // the disk has no such interface
        {"usb-bulk:1:5", kSysOk, kSysErrBusy, kSysErrBusy},
        {"usb-bulk:1:5", kSysOk, kSysErrAccess, kSysErrAccess},
        {"usb-bulk:1:5", kSysErrNotSupported, kSysOk, kSysErrNotSupported},  // no USB library
    };
    // The error shows how far opening got: a path that does not parse or names no device is "not
    // found", a device without the interface is "not supported", and errors from the listing or
    // the claim come through as they are.
    for (const auto& f : failures) {
        SCOPED_TRACE(f.path);
        usb->listError = f.listError;
        usb->claimError = f.claimError;
        EXPECT_EQ(OpenBulkDevice(usb, f.path, device), f.expected);
        EXPECT_EQ(device, nullptr);
    }
}

TEST_F(UsbDevices, DevicesKeepTheSeamAliveUntilTheyGo) {
    bool gone = false;
    usb->gone = &gone;
    std::unique_ptr<IRkBulkDevice> bulk;
    std::unique_ptr<IRkHidDevice> hid;
    ASSERT_EQ(OpenBulkDevice(usb, "usb-bulk:1:5", bulk), kSysOk);
    ASSERT_EQ(OpenHidDevice(usb, "/dev/hidraw1", hid), kSysOk);
    // From here the two devices are the only owners. The fake must survive the first reset and go
    // with the second, because each device still reaches its claimed interface or node through it.
    usb.reset();  // the host goes first
    EXPECT_FALSE(gone);
    bulk.reset();
    EXPECT_FALSE(gone);
    hid.reset();
    EXPECT_TRUE(gone);
}

TEST_F(UsbDevices, HidReportsAreCutToTheLengthTheirIdDeclares) {
    std::unique_ptr<IRkHidDevice> device;
    ASSERT_EQ(OpenHidDevice(usb, "/dev/hidraw1", device), kSysOk);
    EXPECT_EQ(device->GetOutputReportLength(), 65);
    EXPECT_EQ(device->GetInputReportLength(), 65);
    // The caller hands over a full 65-byte report each time, whatever the id. Byte 0 is the id and
    // decides how much of it reaches the node: 32 bytes for id 1, all 65 for id 2.
    Bytes report(65, 0xEE);
    report[0] = 1;
    EXPECT_EQ(device->WriteReport(report, 5000), kSysOk);
    report[0] = 2;
    EXPECT_EQ(device->WriteReport(report, 5000), kSysOk);
    report[0] = 9;  // an id the descriptor does not know goes as it is
    EXPECT_EQ(device->WriteReport(report, 5000), kSysOk);
    ASSERT_EQ(usb->written.size(), 3u);
    EXPECT_EQ(usb->written[0].size(), 32u);
    EXPECT_EQ(usb->written[1].size(), 65u);
    EXPECT_EQ(usb->written[2].size(), 65u);
    // An empty report has no id byte to look up, so it is refused before anything reaches the
    // node.
    EXPECT_EQ(device->WriteReport({}, 5000), kSysErrInvalid);

    const std::pair<int, RkSysError> writeErrors[] = {
        {ENODEV, kSysErrNoDevice}, {ETIMEDOUT, kSysErrTimedOut}, {EPIPE, EPIPE}};
    for (const auto& [error, expected] : writeErrors) {
        usb->hidWriteError = error;
        EXPECT_EQ(device->WriteReport(report, 5000), expected) << error;
    }
    usb->hidWriteError = 0;
    usb->hidWriteLimit = 10;  // the node took only part of the report
    // The node reported no error but took 10 of 65 bytes. A report cannot be continued by a second
    // write, so this counts as a failure.
    EXPECT_EQ(device->WriteReport(report, 5000), kSysErrIo);

    const std::pair<int, RkSysError> openErrors[] = {{ENOENT, kSysErrNotFound},
                                                     {EACCES, kSysErrAccess},
                                                     {ENXIO, kSysErrNoDevice},
                                                     {EOPNOTSUPP, kSysErrNotSupported}};
    // A failed open gives the cause as a system error and leaves no device behind, so the caller
    // can rely on either one and does not have to check both.
    for (const auto& [error, expected] : openErrors) {
        usb->hidOpenError = error;
        std::unique_ptr<IRkHidDevice> failed;
        EXPECT_EQ(OpenHidDevice(usb, "/dev/hidraw1", failed), expected) << error;
        EXPECT_EQ(failed, nullptr);
    }
}

TEST_F(UsbDevices, HidLengthsAreZeroWhenTheDescriptorCannotBeUsed) {
    // Opening succeeds in all these cases and the lengths are just 0, so a device with an unusable
    // descriptor can still be opened. In the unreadable case the fake delivers a perfectly good
    // descriptor along with the error, so a 0 there shows that the error is heeded.
    const struct {
        const char* what;
        Bytes descriptor;
        RkSysError readError;
    } cases[] = {
        {"unreadable", kBootRomDescriptor, kSysErrAccess},
        {"empty", {}, kSysOk},
        {"longer than the kernel keeps", Bytes(kMaxHidDescriptor + 1, 0), kSysOk},
        {"malformed", {0xB4}, kSysOk},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        usb->hidDescriptor = c.descriptor;
        usb->hidDescriptorError = c.readError;
        std::unique_ptr<IRkHidDevice> device;
        ASSERT_EQ(OpenHidDevice(usb, "/dev/hidraw1", device), kSysOk);
        EXPECT_EQ(device->GetOutputReportLength(), 0);
        EXPECT_EQ(device->GetInputReportLength(), 0);
    }
    // A descriptor that fills the kernel's room exactly is still read.
    Bytes full(kMaxHidDescriptor, 0);
    // The zeros behind the real descriptor read as one-byte items without data, which add nothing
    // to any report. The length is therefore the same 65 as for the short descriptor.
    std::copy(kBootRomDescriptor.begin(), kBootRomDescriptor.end(), full.begin());
    usb->hidDescriptor = full;
    usb->hidDescriptorError = kSysOk;
    std::unique_ptr<IRkHidDevice> device;
    ASSERT_EQ(OpenHidDevice(usb, "/dev/hidraw1", device), kSysOk);
    EXPECT_EQ(device->GetOutputReportLength(), 65);
}

TEST_F(UsbDevices, MtpVendorOperationRunsInASessionOfItsOwn) {
    std::unique_ptr<IRkMtpDevice> device;
    ASSERT_EQ(OpenMtpDevice(usb, "usb-mtp:2:9", device), kSysOk);
    EXPECT_EQ(device->GetManufacturer(), "ZUMA  ");
    EXPECT_TRUE(CRkMtpDevice::CanonicalNameMatches(device->GetCanonicalName(), 0xF1E7, 0x2D30));
    EXPECT_TRUE(usb->log.empty());  // nothing claimed between operations

    // One operation needs three answers: for opening the session, for the operation and for
    // closing it. Their transaction ids are 0, 1 and 2.
    usb->reads = {Container(3, 0x2001, 0, {}), Container(3, 0x2001, 1, {1, 2, 34}),
                  Container(3, 0x2001, 2, {})};
    RkMtpResponse response;
    const std::uint32_t params[] = {0xFE};
    ASSERT_EQ(device->VendorOperation(0x97F5, params, response), kSysOk);
    EXPECT_EQ(response.code, 0x2001);
    EXPECT_EQ(response.paramCount, 3u);
    EXPECT_EQ(response.params[2], 34u);
    // Endpoint 130 is 0x82, the bulk IN of kMtpConfig. The claim comes before the first command
    // and the release after the last answer, so the interface is held just for this one operation.
    EXPECT_EQ(usb->log, (std::vector<std::string>{"claim 2:9 #0", "write 1", "read 130", "write 1",
                                                  "read 130", "write 1", "read 130", "release"}));
    EXPECT_EQ(usb->written[1], Container(1, 0x97F5, 1, {0xFE}));

    // The player's answer is kept as it came; the session's own failure is the system error.
    usb->reads = {Container(3, 0x2001, 0, {}), Container(3, 0x2005, 1, {}),
                  Container(3, 0x2001, 2, {})};
    // The ids start at 0 again, which shows that the second operation opens a new session. A
    // refusal by the player still returns kSysOk, since the exchange itself worked, and the caller
    // has to look at response.code.
    ASSERT_EQ(device->VendorOperation(0x97F5, params, response), kSysOk);
    EXPECT_EQ(response.code, 0x2005);
    usb->claimError = kSysErrBusy;  // a desktop's MTP handler took the interface
    EXPECT_EQ(device->VendorOperation(0x97F5, params, response), kSysErrBusy);
}

TEST_F(UsbDevices, MtpOpenFailuresSayWhy) {
    std::unique_ptr<IRkMtpDevice> device;
    // The first path names an address where there is no MTP device. The second has the right
    // address but the prefix of another form, and is treated as not found as well.
    EXPECT_EQ(OpenMtpDevice(usb, "usb-mtp:2:8", device), kSysErrNotFound);
    EXPECT_EQ(OpenMtpDevice(usb, "usb-bulk:2:9", device), kSysErrNotFound);
    // The library could not open it: a claim of our own tells why, or it was an I/O failure.
    usb->manufacturerError = kSysErrIo;
    // Reading the manufacturer fails in both opens that follow, and only the result of the trial
    // claim differs. If the claim is refused, its error is the one returned; if it succeeds, the
    // first error, kSysErrIo, stands.
    usb->claimError = kSysErrAccess;
    EXPECT_EQ(OpenMtpDevice(usb, "usb-mtp:2:9", device), kSysErrAccess);
    usb->claimError = kSysOk;
    EXPECT_EQ(OpenMtpDevice(usb, "usb-mtp:2:9", device), kSysErrIo);
    EXPECT_EQ(device, nullptr);
    EXPECT_EQ(usb->log.back(), "release");  // the trial claim is let go
}

}  // namespace
