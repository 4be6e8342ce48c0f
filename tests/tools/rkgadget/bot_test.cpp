// The bridge's bulk-only transport against a virtual player, without a kernel: what goes on the
// wire for a CBW (data phase length, residue, status), the sense kept for REQUEST SENSE, and
// the FunctionFS blobs' framing.
#include <gtest/gtest.h>

#include "sim_test_support.h"
#include "tools/rkgadget/bot.h"
#include "tools/rkgadget/ffs_descriptors.h"

namespace {

using namespace rkgadget;
using simtest::Bytes;

// Builds a command block by hand: three little-endian words (signature, tag, data length), then
// flags at 12, LUN at 13, CDB length at 14 and the CDB from 15. The CDB may hold at most 16 bytes,
// because the copy does not check the room left.
Bytes MakeCbw(std::uint32_t tag, std::uint32_t length, bool in, const Bytes& cdb,
              std::uint8_t lun = 0) {
    Bytes b(kCbwSize, 0);
    // Written low byte first, 0x43425355 becomes 55 53 42 43, the characters "USBC".
    const std::uint32_t words[3] = {0x43425355, tag, length};
    for (std::size_t w = 0; w < 3; ++w) {
        for (std::size_t i = 0; i < 4; ++i) {
            b[4 * w + i] = static_cast<std::uint8_t>(words[w] >> (8 * i));
        }
    }
    b[12] = in ? 0x80 : 0x00;
    b[13] = lun;
    b[14] = static_cast<std::uint8_t>(cdb.size());
    std::copy(cdb.begin(), cdb.end(), b.begin() + 15);
    return b;
}

// Reads a little-endian word of the status block: signature at 0, tag at 4, residue at 8. The top
// byte is widened to unsigned first, since as a promoted int a value of 0x80 or more would be
// shifted into the sign bit.
std::uint32_t CswWord(const std::array<std::uint8_t, kCswSize>& csw, std::size_t at) {
    return csw[at] | csw[at + 1] << 8 | csw[at + 2] << 16 |
           static_cast<std::uint32_t>(csw[at + 3]) << 24;
}

TEST(BotCbw, ParsesAWellFormedBlockAndRefusesEveryBrokenField) {
    const Bytes good = MakeCbw(0x11223344, 4096, true, simtest::Vendor({0xC0, 0x30}), 1);
    const auto cbw = ParseCbw(good);
    ASSERT_TRUE(cbw);
    EXPECT_EQ(cbw->tag, 0x11223344U);
    EXPECT_EQ(cbw->dataLength, 4096U);
    EXPECT_TRUE(cbw->dataIn);
    EXPECT_EQ(cbw->lun, 1);
    ASSERT_EQ(cbw->Cdb().size(), 16U);
    EXPECT_EQ(cbw->Cdb()[1], 0x30);

    struct Case {
        const char* what;
        std::size_t at;
        std::uint8_t value;
    };
    // Each case spoils one byte of the good block. In the last one 0x26 has 6 in its low five
    // bits, a valid length by itself, so the parser has to look at the upper bits too and not just
    // mask them off.
    for (const Case c :
         {Case{"signature", 0, 0x56}, Case{"reserved flag bits", 12, 0x81},
          Case{"lun high bits", 13, 0x10}, Case{"cdb length 0", 14, 0},
          Case{"cdb length 17", 14, 17}, Case{"cdb length reserved bits", 14, 0x26}}) {
        Bytes bad = good;
        bad[c.at] = c.value;
        EXPECT_FALSE(ParseCbw(bad)) << c.what;
    }
    EXPECT_FALSE(ParseCbw(std::span(good).first(30))) << "short";
    Bytes longer = good;
    longer.push_back(0);
    EXPECT_FALSE(ParseCbw(longer)) << "long";
}

// The target works on the player by reference, so it is declared last and destroyed first. SetUp()
// makes only the player; each test builds its own target before calling Run().
class BotTargetTest : public ::testing::Test {
protected:
    void SetUp() override { player = simtest::NewPlayer(dir); }
    // Pass only blocks that ParseCbw() accepts: EXPECT_TRUE records a failure but does not stop
    // before the dereference.
    BotReply Run(const Bytes& cbwBytes, const Bytes& out = {}) {
        const auto cbw = ParseCbw(cbwBytes);
        EXPECT_TRUE(cbw);
        return target->Run(0, *cbw, out);
    }
    simtest::TempDir dir;
    std::unique_ptr<rksim::Player> player;
    std::unique_ptr<CRkBotTarget> target;
};

TEST_F(BotTargetTest, DataInIsPaddedToTheAskedLengthAndTheRestIsResidue) {
    target = std::make_unique<CRkBotTarget>(*player);
    // The chip id is 2 bytes; the host asked for 512.
    const BotReply reply = Run(MakeCbw(7, 512, true, simtest::Vendor({0xC0, 0x30})));
    ASSERT_EQ(reply.dataIn.size(), 512U);
    EXPECT_EQ(reply.dataIn[0] << 8 | reply.dataIn[1], 0x4C21);
    EXPECT_TRUE(
        std::all_of(reply.dataIn.begin() + 2, reply.dataIn.end(), [](auto b) { return b == 0; }));
    EXPECT_EQ(CswWord(reply.csw, 0), 0x53425355U);
    EXPECT_EQ(CswWord(reply.csw, 4), 7U);
    // The residue is what was asked minus what was real data: 512 - 2 = 510. The zero padding does
    // not count as delivered.
    EXPECT_EQ(CswWord(reply.csw, 8), 510U);
    EXPECT_EQ(reply.csw[12], 0);
}

TEST_F(BotTargetTest, AFailedCommandsSenseWaitsForRequestSenseOnce) {
    target = std::make_unique<CRkBotTarget>(*player);
    // An unknown device property: refused with the device's code under key 9.
    BotReply reply = Run(MakeCbw(1, 4, true, simtest::Vendor({0xC0, 0x45, 7})));
    EXPECT_EQ(reply.csw[12], 1);
    // The refused command delivered nothing, so the whole requested length of 4 is residue.
    EXPECT_EQ(CswWord(reply.csw, 8), 4U);

    const Bytes requestSense = simtest::Cdb({0x03, 0, 0, 0, 18, 0});
    reply = Run(MakeCbw(2, 18, true, requestSense));
    ASSERT_EQ(reply.dataIn.size(), 18U);
    EXPECT_EQ(reply.dataIn[2] & 0x0F, 9);
    // Bytes 12 and 13 of fixed-format sense data are the additional code and its qualifier, here
    // 0x02 and 0x0B.
    EXPECT_EQ(reply.dataIn[12] << 8 | reply.dataIn[13], 0x020B);
    EXPECT_EQ(reply.csw[12], 0);

    // Taken once: the next REQUEST SENSE is the player's own (nothing pending).
    reply = Run(MakeCbw(3, 18, true, requestSense));
    EXPECT_EQ(reply.dataIn[2] & 0x0F, 0);

    // Any other command in between drops a pending sense too.
    Run(MakeCbw(4, 4, true, simtest::Vendor({0xC0, 0x45, 7})));
    Run(MakeCbw(5, 2, true, simtest::Vendor({0xC0, 0x00})));
    reply = Run(MakeCbw(6, 18, true, requestSense));
    EXPECT_EQ(reply.dataIn[2] & 0x0F, 0);
}

TEST_F(BotTargetTest, WritesTakeTheWholeDataPhaseAndAGonePlayerAnswersNothing) {
    target = std::make_unique<CRkBotTarget>(*player);
    // Bytes 2 to 5 hold the big-endian start sector 8 and bytes 7 and 8 the count 2, so 2 x 512 =
    // 1024 bytes match the data phase.
    Bytes write10 = simtest::Cdb({0x2A, 0, 0, 0, 0, 8, 0, 0, 2, 0});
    const Bytes sectors(1024, 0xA5);
    BotReply reply = Run(MakeCbw(9, 1024, false, write10), sectors);
    EXPECT_TRUE(reply.dataIn.empty());
    EXPECT_EQ(CswWord(reply.csw, 8), 0U);
    EXPECT_EQ(reply.csw[12], 0);
    Bytes back(1024);
    // Sector 8 starts at byte 8 x 512 = 4096. Peeking at the player directly checks the stored
    // data without using the transport again.
    ASSERT_TRUE(player->PeekLun(0, 8 * 512, back));
    EXPECT_EQ(back, sectors);

    player->Unplug();
    reply = Run(MakeCbw(10, 36, true, simtest::Cdb({0x12, 0, 0, 0, 36, 0})));
    EXPECT_TRUE(reply.gone);
    EXPECT_TRUE(reply.dataIn.empty());
}

TEST(FfsBlobs, CarryTheirOwnLengthAndBothSpeeds) {
    const auto descriptors = BulkInterfaceDescriptors({});
    // Header (5 words) + 2 x (interface 9 + 2 endpoints x 7).
    ASSERT_EQ(descriptors.size(), 20U + 2 * (9 + 14));
    // This compares only the low byte of the length field, which is enough because the blob is 20
    // + 2 x 23 = 66 bytes long.
    EXPECT_EQ(descriptors[4], descriptors.size());
    EXPECT_EQ(descriptors[12], 3);  // full-speed count
    EXPECT_EQ(descriptors[16], 3);  // high-speed count
    // Max packet 64 at full speed, 512 at high speed (first endpoint of each set).
    EXPECT_EQ(descriptors[20 + 9 + 4] | descriptors[20 + 9 + 5] << 8, 64);
    // The high-speed set starts behind the first one, at 20 + 23 = 43. Within a set the first
    // endpoint follows the 9-byte interface descriptor, and its packet size is at offset 4.
    EXPECT_EQ(descriptors[43 + 9 + 4] | descriptors[43 + 9 + 5] << 8, 512);
    EXPECT_EQ(descriptors[20 + 9 + 2], 0x81);
    EXPECT_EQ(descriptors[20 + 16 + 2], 0x02);

    const auto strings = InterfaceStrings("Storage");
    // A 16-byte header, a 2-byte language id, then "Storage" with its terminating zero: 16 + 2 + 8
    // = 26.
    ASSERT_EQ(strings.size(), 16U + 2 + 8);
    EXPECT_EQ(strings[4], strings.size());
    EXPECT_EQ(strings.back(), 0);
}

}  // namespace
