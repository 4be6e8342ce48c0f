// The bridge's MTP form without a kernel: the Linux host's own PTP session talking to the
// gadget's responder in front of a virtual player, the rules of the session, the device
// information the host's MTP library reads, malformed transfers, and the interface the host
// looks for in the form's descriptors.
#include <gtest/gtest.h>

#include <deque>

#include "platform/linux/usb_descriptors.h"
#include "platform/linux/usb_ptp.h"
#include "sim_test_support.h"
#include "tools/rkgadget/ffs_descriptors.h"
#include "tools/rkgadget/forms.h"
#include "tools/rkgadget/ptp.h"

namespace {

using namespace rkgadget;
using simtest::Bytes;

std::uint16_t Le16(const Bytes& b, std::size_t at) {
    return static_cast<std::uint16_t>(b.at(at) | b.at(at + 1) << 8);
}
std::uint32_t Le32(const Bytes& b, std::size_t at) {
    return Le16(b, at) | static_cast<std::uint32_t>(Le16(b, at + 2)) << 16;
}

Bytes Command(std::uint16_t code, std::uint32_t tid, std::initializer_list<std::uint32_t> params) {
    const std::vector<std::uint32_t> p(params);
    return rk::linuxusb::EncodePtpCommand(code, tid, p);
}

// A PTP string at `at`: its text, and `at` moved past it.
std::string PtpString(const Bytes& b, std::size_t& at) {
    const std::size_t count = b.at(at++);
    std::string text;
    for (std::size_t i = 0; i < count; ++i, at += 2) {
        if (const std::uint16_t c = Le16(b, at); c != 0) {
            text.push_back(static_cast<char>(c));
        }
    }
    return text;
}

// The responder as the host's pipe pair: each Send is one transfer to the device, and what
// the device answers comes back one container per Receive (a zero-length packet after a data
// phase of whole packets).
class ResponderPipe : public rk::linuxusb::IRkPtpPipe {
public:
    explicit ResponderPipe(CRkPtpResponder& responder) : m_responder(responder) {}
    rk::RkSysError Send(std::span<const std::uint8_t> bytes, std::uint32_t) override {
        const PtpReply reply = m_responder.Take(0, bytes);
        lastReply = reply;
        if (!reply.data.empty()) {
            m_in.emplace_back(reply.data);
        }
        if (!reply.response.empty()) {
            m_in.emplace_back(reply.response);
        }
        return rk::kSysOk;
    }
    rk::RkSysError Receive(std::span<std::uint8_t> buffer, std::uint32_t,
                           std::uint32_t& received) override {
        if (m_in.empty()) {
            return rk::kSysErrTimedOut;
        }
        const Bytes next = m_in.front();
        m_in.pop_front();
        EXPECT_LE(next.size(), buffer.size());
        std::copy(next.begin(), next.end(), buffer.begin());
        received = static_cast<std::uint32_t>(next.size());
        return rk::kSysOk;
    }
    PtpReply lastReply;

private:
    CRkPtpResponder& m_responder;
    std::deque<Bytes> m_in;
};

class PtpResponderTest : public ::testing::Test {
protected:
    void SetUp() override {
        rksim::CreateOptions options;
        options.form = rksim::Form::kMtp;
        player = simtest::NewPlayer(dir, options);
        ASSERT_TRUE(player);
        responder = std::make_unique<CRkPtpResponder>(*player);
    }
    // One command: the data container (if any) and the response.
    PtpReply Run(std::uint16_t code, std::uint32_t tid,
                 std::initializer_list<std::uint32_t> params = {}) {
        return responder->Take(0, Command(code, tid, params));
    }
    static std::uint16_t Code(const PtpReply& r) {
        return r.response.size() >= 12 ? Le16(r.response, 6) : 0;
    }

    simtest::TempDir dir;
    std::unique_ptr<rksim::Player> player;
    std::unique_ptr<CRkPtpResponder> responder;
};

// The host's own session code reads the updater's version and resets the player to its
// updater firmware, which then leaves the bus.
TEST_F(PtpResponderTest, TheHostsSessionRunsThePlayersVendorOperations) {
    ResponderPipe pipe(*responder);
    rk::linuxusb::CRkPtpSession session(pipe);
    ASSERT_EQ(session.Open(), rk::kSysOk);
    EXPECT_TRUE(responder->SessionOpen());

    const std::uint32_t version[] = {0xFE, 7};
    rk::RkMtpResponse response;
    ASSERT_EQ(session.Run(0x97F5, version, response), rk::kSysOk);
    EXPECT_EQ(response.code, 0x2001);
    ASSERT_EQ(response.paramCount, 3U);
    EXPECT_EQ(response.params[0], 1U);  // the factory updater, 1.0.2
    EXPECT_EQ(response.params[1], 0U);
    EXPECT_EQ(response.params[2], 2U);

    // The player's own refusal travels as its response code.
    const std::uint32_t badType[] = {0xFE, 3};
    ASSERT_EQ(session.Run(0x97F5, badType, response), rk::kSysOk);
    EXPECT_EQ(response.code, 0x201D);

    const std::uint64_t generation = player->BusGeneration();
    const std::uint32_t zero[] = {0};
    ASSERT_EQ(session.Run(0x97F4, zero, response), rk::kSysOk);
    EXPECT_EQ(response.code, 0x2001);
    EXPECT_NE(player->BusGeneration(), generation);
    EXPECT_EQ(player->GetForm(), rksim::Form::kUnplugged);

    // The player has gone: the next operation is not answered at all.
    ASSERT_EQ(session.Run(0x97F5, version, response), rk::kSysErrTimedOut);
    EXPECT_TRUE(pipe.lastReply.gone);
}

TEST_F(PtpResponderTest, TheDeviceInformationNamesTheMtpExtensionAndTheManufacturer) {
    const PtpReply r = Run(0x1001, 0);  // outside any session
    EXPECT_EQ(Code(r), 0x2001);
    const Bytes& d = r.data;
    ASSERT_GE(d.size(), 12U);
    EXPECT_EQ(Le32(d, 0), d.size());
    EXPECT_EQ(Le16(d, 4), kPtpTypeData);
    EXPECT_EQ(Le16(d, 6), 0x1001);
    EXPECT_NE(d.size() % 512, 0U);
    std::size_t at = 12;
    EXPECT_EQ(Le16(d, at), 100);
    EXPECT_EQ(Le32(d, at + 2), 6U);
    at += 8;
    EXPECT_EQ(PtpString(d, at), "microsoft.com: 1.0");
    at += 2;  // functional mode
    std::vector<std::uint16_t> operations(Le32(d, at));
    at += 4;
    for (std::uint16_t& op : operations) {
        op = Le16(d, at);
        at += 2;
    }
    for (const int op : {0x1001, 0x1002, 0x1003, 0x1004, 0x1005, 0x97F1, 0x97F5}) {
        EXPECT_NE(std::find(operations.begin(), operations.end(), op), operations.end()) << op;
    }
    for (int array = 0; array < 4; ++array) {
        EXPECT_EQ(Le32(d, at), 0U);
        at += 4;
    }
    const rksim::Settings s = player->GetSettings();
    EXPECT_EQ(PtpString(d, at), s.mtpManufacturer);
    EXPECT_EQ(PtpString(d, at), s.inquiryProduct);
    EXPECT_EQ(PtpString(d, at), s.inquiryRevision);
    EXPECT_EQ(PtpString(d, at), s.serial);
    EXPECT_EQ(at, d.size());
}

TEST_F(PtpResponderTest, SessionRulesAndTheStorageTheBridgeAnswers) {
    struct Step {
        const char* what;
        std::uint16_t code;
        std::vector<std::uint32_t> params;
        std::uint16_t expected;
        bool data;
    };
    const Step steps[] = {
        {"storage outside a session", 0x1004, {}, 0x2003, false},
        {"vendor operation outside a session", 0x97F5, {0xFE, 7}, 0x2003, false},
        {"session id 0", 0x1002, {0}, 0x201D, false},
        {"session without its id", 0x1002, {}, 0x201D, false},
        {"session", 0x1002, {7}, 0x2001, false},
        {"session again", 0x1002, {8}, 0x201E, false},
        {"storage ids", 0x1004, {}, 0x2001, true},
        {"storage info", 0x1005, {kPtpStorageId}, 0x2001, true},
        {"another storage", 0x1005, {0x00020001}, 0x2008, false},
        {"an operation not served", 0x1007, {kPtpStorageId}, 0x2005, false},
        {"a vendor code not the player's", 0x97F6, {}, 0x2005, false},
        {"close", 0x1003, {}, 0x2001, false},
        {"close again", 0x1003, {}, 0x2003, false},
    };
    std::uint32_t tid = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        Bytes command = rk::linuxusb::EncodePtpCommand(s.code, ++tid, s.params);
        const PtpReply r = responder->Take(0, command);
        EXPECT_EQ(Code(r), s.expected);
        EXPECT_EQ(Le32(r.response, 8), tid);
        EXPECT_EQ(!r.data.empty(), s.data);
        if (s.code == 0x1004 && s.data) {
            ASSERT_EQ(r.data.size(), 20U);
            EXPECT_EQ(Le32(r.data, 12), 1U);
            EXPECT_EQ(Le32(r.data, 16), kPtpStorageId);
        }
        if (s.code == 0x1005 && s.data) {
            EXPECT_EQ(Le32(r.data, 18), player->GetSettings().capacityBytes & 0xFFFFFFFF);
        }
    }
    // The class request Device Reset ends a session.
    ASSERT_EQ(Code(Run(0x1002, 1, {1})), 0x2001);
    responder->Reset();
    EXPECT_FALSE(responder->SessionOpen());
    EXPECT_EQ(Code(Run(0x1004, 2)), 0x2003);
}

// What the host sends is outside input: anything but a well-formed command is not answered,
// a data phase nobody asked for is dropped to its end, and the next command is served.
TEST_F(PtpResponderTest, MalformedTransfersAreNotAnsweredAndDataPhasesAreDropped) {
    const Bytes good = Command(0x1001, 5, {});
    struct Case {
        const char* what;
        Bytes transfer;
    };
    Bytes lengthTooLong = good;
    lengthTooLong[0] = 13;
    Bytes response = good;
    response[4] = 3;
    Bytes sixParams = Command(0x1002, 1, {1, 2, 3, 4, 5});
    sixParams.insert(sixParams.end(), {0, 0, 0, 0});
    sixParams[0] = static_cast<std::uint8_t>(sixParams.size());
    Bytes halfParam = good;
    halfParam.insert(halfParam.end(), {1, 2});
    halfParam[0] = static_cast<std::uint8_t>(halfParam.size());
    const Case cases[] = {
        {"short", Bytes(good.begin(), good.begin() + 11)},
        {"length beyond the transfer", lengthTooLong},
        {"a response container", response},
        {"six parameters", sixParams},
        {"part of a parameter", halfParam},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PtpReply r = responder->Take(0, c.transfer);
        EXPECT_TRUE(r.response.empty());
        EXPECT_TRUE(r.data.empty());
        EXPECT_FALSE(r.note.empty());
    }
    EXPECT_TRUE(responder->Take(0, {}).note.empty()) << "a zero-length packet is no fault";

    // A data container of 1,500 bytes: its first 512 in one transfer, the rest in two more;
    // a command inside the data phase is data, and the command after it is answered.
    Bytes data(512, 0xAB);
    const std::uint32_t length = 1500;
    for (std::size_t i = 0; i < 4; ++i) {
        data[i] = static_cast<std::uint8_t>(length >> (8 * i));
    }
    data[4] = 2;
    data[5] = 0;
    EXPECT_TRUE(responder->Take(0, data).response.empty());
    Bytes looksLikeCommand = good;
    looksLikeCommand.resize(512, 0);
    EXPECT_TRUE(responder->Take(0, looksLikeCommand).response.empty());
    EXPECT_TRUE(responder->Take(0, Bytes(476, 0)).response.empty());
    EXPECT_EQ(Code(responder->Take(0, good)), 0x2001);

    // One beyond the bound is not followed: the next transfer is taken as it comes.
    Bytes huge = data;
    const std::uint32_t hugeLength = kPtpMaxDroppedData + 1;
    for (std::size_t i = 0; i < 4; ++i) {
        huge[i] = static_cast<std::uint8_t>(hugeLength >> (8 * i));
    }
    EXPECT_FALSE(responder->Take(0, huge).note.empty());
    EXPECT_EQ(Code(responder->Take(0, good)), 0x2001);
}

// Faults of the player's MTP form reach the wire as the host would meet them.
TEST_F(PtpResponderTest, ThePlayersFaultsBecomeSilenceOrAStall) {
    ASSERT_EQ(Code(Run(0x1002, 1, {1})), 0x2001);
    struct Case {
        rksim::FaultKind kind;
        bool silent;
        bool stall;
    };
    for (const Case c : {Case{rksim::FaultKind::kTimeout, true, false},
                         Case{rksim::FaultKind::kTransportError, false, true}}) {
        rksim::Fault fault;
        fault.kind = c.kind;
        fault.target = rksim::FaultTarget::kMtp;
        fault.opcode = 0x97F5;
        ASSERT_TRUE(player->AddFault(fault));
        const PtpReply r = Run(0x97F5, 2, {0xFE, 7});
        EXPECT_TRUE(r.response.empty());
        EXPECT_EQ(r.silent, c.silent);
        EXPECT_EQ(r.stall, c.stall);
        EXPECT_EQ(Code(Run(0x97F5, 3, {0xFE, 7})), 0x2001) << "the fault fired once";
    }
}

// The form's descriptors as the host sees them in the configuration: a still-image interface
// with bulk OUT, bulk IN and interrupt IN, named so that the host's MTP library probes it.
TEST(GadgetMtpForm, TheHostFindsItsMtpInterfaceInTheFormsDescriptors) {
    const rksim::Settings s = rksim::DefaultSettings();
    const auto form = GadgetOfForm(s, rksim::Form::kMtp);
    ASSERT_TRUE(form);
    EXPECT_EQ(form->service, Service::kMtp);
    EXPECT_EQ(form->ids.vendorId, s.vendorId);
    EXPECT_EQ(form->ids.productId, s.productId);
    EXPECT_EQ(form->ids.manufacturer, s.mtpManufacturer);
    EXPECT_EQ(form->bus, GadgetOfForm(s, rksim::Form::kHostlink)->bus);
    EXPECT_NE(form->interfaceName.find("MTP"), std::string::npos);

    const Bytes blob = BulkInterfaceDescriptors(form->interface);
    // Header (5 words) + 2 x (interface 9 + 3 endpoints x 7).
    ASSERT_EQ(blob.size(), 20U + 2 * (9 + 21));
    EXPECT_EQ(blob[12], 4);
    EXPECT_EQ(blob[16], 4);
    for (const std::size_t speed : {std::size_t{0}, std::size_t{1}}) {
        const auto first = blob.begin() + 20 + static_cast<std::ptrdiff_t>(30 * speed);
        Bytes configuration = {9, 2, 39, 0, 1, 1, 0, 0x80, 50};
        configuration.insert(configuration.end(), first, first + 30);
        const auto mtp = rk::linuxusb::FindMtpInterface(configuration);
        ASSERT_TRUE(mtp) << "speed " << speed;
        EXPECT_EQ(mtp->interfaceClass, 0x06);
        EXPECT_EQ(mtp->bulkIn, 0x81);
        EXPECT_EQ(mtp->bulkOut, 0x02);
        EXPECT_EQ(mtp->interruptIn, 0x83);
        EXPECT_EQ(configuration[9 + 6], 0x01);  // subclass
        EXPECT_EQ(configuration[9 + 7], 0x01);  // protocol
        EXPECT_FALSE(rk::linuxusb::FindRecoveryInterface(configuration));
    }
}

}  // namespace
