// The MTP device: which device is the player, and the vendor operations that move the virtual
// player between its forms and read its updater version.
#include <gtest/gtest.h>

#include <filesystem>

#include "config/product_ids.h"
#include "device/mtp_device.h"
#include "device/usb_msc_dev.h"
#include "platform/sim/sim_host.h"
#include "sim/player.h"
#include "tests/support/remove_tree.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kManufacturer = "Zuma Corporation";

// Only spaces at the end and letter case are forgiven. A leading space or a trailing tab counts as
// a difference, a shorter or longer name is no match, and an empty string is refused.
TEST(MtpIdentity, ManufacturerIgnoresTrailingSpacesAndCase) {
    const struct {
        const char* seen;
        bool matches;
    } cases[] = {
        {"Zuma Corporation", true},      {"Zuma Corporation   ", true},
        {"ZUMA corporation", true},      {" Zuma Corporation", false},
        {"Zuma Corporation\t", false},   {"Zuma Corp", false},
        {"Zuma Corporation Ltd", false}, {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CRkMtpDevice::ManufacturerMatches(c.seen, kManufacturer), c.matches)
            << '"' << c.seen << '"';
    }
}

// Each id is looked for as four hex digits, so 0x00AB has to stand as "00AB". The ids must also be
// joined by "&": the fourth name carries both right numbers but has "#" between them, and is
// refused.
TEST(MtpIdentity, CanonicalNameCarriesBothIdsInAnyCase) {
    EXPECT_TRUE(CRkMtpDevice::CanonicalNameMatches(R"(\\?\usb#vid_f1e7&pid_2d10#ZS00#{mtp})",
                                                   0xF1E7, 0x2D10));
    EXPECT_TRUE(CRkMtpDevice::CanonicalNameMatches("USB#VID_00AB&PID_0C0D", 0x00AB, 0x0C0D));
    EXPECT_FALSE(CRkMtpDevice::CanonicalNameMatches("usb#vid_f1e7&pid_2d11", 0xF1E7, 0x2D10));
    EXPECT_FALSE(CRkMtpDevice::CanonicalNameMatches("usb#vid_f1e7#pid_2d10", 0xF1E7, 0x2D10));
    EXPECT_FALSE(CRkMtpDevice::CanonicalNameMatches("", 0xF1E7, 0x2D10));
}

class MtpDeviceTest : public ::testing::Test {
protected:
    // Creates a player in MTP form and plugs it into the simulated host. Each player gets a
    // numbered directory of its own, so two players in one test never share files. If creation
    // fails, the test is marked as failed and null comes back; a fatal ASSERT cannot be used in a
    // function that returns a value.
    std::shared_ptr<rksim::Player> Connect(std::uint16_t productId,
                                           const char* manufacturer = kManufacturer) {
        rksim::CreateOptions options;
        options.settings.vendorId = rk::product::kUsbVendorId;
        options.settings.productId = productId;
        options.settings.mtpManufacturer = manufacturer;
        options.form = rksim::Form::kMtp;
        options.updaterVersion = {1, 2, 34};
        std::string error;
        std::shared_ptr<rksim::Player> player =
            rksim::Player::Create((dir_ / std::to_string(players_++)).string(), options, error);
        EXPECT_TRUE(player) << error;
        if (player) {
            sim_.Connect(player);
        }
        return player;
    }

    // Open's result is dropped on purpose: a test asks IsFound() instead, and the case without a
    // player needs the unopened device as well. The device keeps pointers to error_ and sim_, so
    // it must not outlive the fixture.
    CRkMtpDevice Find() {
        CRkMtpDevice device(RkDeviceContext{&error_, nullptr, nullptr, nullptr, nullptr, &sim_},
                            kManufacturer, rk::product::kUsbVendorId, rk::product::kUsbProductId);
        device.Open();
        return device;
    }

    // Lets the player's reset run its course.
    void Settle(const std::shared_ptr<rksim::Player>& player) {
        // The reset happens on the simulated clock, so no real time passes. The extra 10 ms put
        // the clock clearly past the delay before the host is refreshed.
        sim_.SimClock().AdvanceMs(player->GetSettings().resetDelayMs + 10);
        sim_.Refresh();
    }

    // Before the host, so that it goes after it: the host keeps the players' files open.
    rktest::ScratchDir scratch_{"rk_mtp_test"};
    // Initialised from scratch_, so it has to be declared after it.
    const fs::path dir_ = scratch_.Path();
    int players_ = 0;
    rk::CRkSimHost sim_;
    CRkError error_;
};

TEST_F(MtpDeviceTest, ResetToUpdaterBringsThePlayerBackAsUpdaterDisk) {
    // The name differs in case and has two trailing spaces, so the device search itself is shown
    // to use the lenient comparison, not just the static function.
    auto player = Connect(rk::product::kUsbProductId, "zuma corporation  ");
    CRkMtpDevice device = Find();
    ASSERT_TRUE(device.IsFound());
    EXPECT_EQ(device.ResetToUpdater(), RKERR_SUCCESS);
    Settle(player);
    EXPECT_EQ(player->GetForm(), rksim::Form::kUpdater);
    RkDeviceContext context{nullptr, nullptr, nullptr, nullptr, &sim_.Clock(), &sim_};
    CRkUsbMscDev disk(context, RkMscIdentity::Updater());
    EXPECT_EQ(disk.Open(1), RKERR_SUCCESS) << "the drive search finds the updater disk";
    // The device it spoke to has gone.
    EXPECT_EQ(device.ResetToUpdater(), RKERR_NOT_SUPPORTED);
}

TEST_F(MtpDeviceTest, ResetToRecoveryAndEraseWithResetEndInTheBootRom) {
    auto player = Connect(rk::product::kUsbProductId);
    {
        CRkMtpDevice device = Find();
        EXPECT_EQ(device.ResetToRecovery(), RKERR_SUCCESS);
        Settle(player);
        EXPECT_EQ(player->GetForm(), rksim::Form::kRecovery);
    }
    // Puts the player back into MTP form directly, without a reset. A new search is then needed,
    // because the device object from the block above spoke to a connection that has ended.
    player->SetForm(rksim::Form::kMtp);
    sim_.Refresh();
    CRkMtpDevice device = Find();
    ASSERT_TRUE(device.IsFound());
    // The result is 1 here and also when no device was found, so it proves nothing by itself. The
    // form checked after Settle shows that the erase and the reset took place.
    EXPECT_EQ(device.EraseBootManagerAndChipReset(), 1);
    Settle(player);
    // Without its boot manager the player restarts in the boot ROM.
    EXPECT_EQ(player->GetForm(), rksim::Form::kRecovery);
}

TEST_F(MtpDeviceTest, ReadsTheUpdaterVersionAsPlainNumbers) {
    Connect(rk::product::kUsbProductId);
    CRkMtpDevice device = Find();
    CRkVersionInfo version;
    ASSERT_EQ(device.GetUpdaterNandVersion(&version), RKERR_SUCCESS);
    // These are the numbers Connect gave the player. 34 tells plain binary from packed decimal:
    // its byte is 0x22, which would come out as 22 if it were read digit by digit.
    EXPECT_EQ(version, CRkVersionInfo(1, 2, 34));
}

TEST_F(MtpDeviceTest, PassesOverAnotherProductOfTheSameMaker) {
    // Same manufacturer, different product id, and plugged in first. A search that went by the
    // manufacturer alone could settle on this one, and the reset below would then move the wrong
    // player.
    auto other = Connect(0x2D11);
    auto ours = Connect(rk::product::kUsbProductId);
    CRkMtpDevice device = Find();
    ASSERT_TRUE(device.IsFound());
    EXPECT_EQ(device.ResetToRecovery(), RKERR_SUCCESS);
    Settle(ours);
    EXPECT_EQ(ours->GetForm(), rksim::Form::kRecovery);
    EXPECT_EQ(other->GetForm(), rksim::Form::kMtp);
}

TEST_F(MtpDeviceTest, WithoutAPlayerNothingIsSent) {
    auto other = Connect(rk::product::kUsbProductId, "Another Maker");
    CRkMtpDevice device = Find();
    EXPECT_FALSE(device.IsFound());
    // Filled with 9.9.9 beforehand so that a write to it by the failing read would show.
    CRkVersionInfo version(9, 9, 9);
    EXPECT_EQ(device.ResetToUpdater(), RKERR_NOT_SUPPORTED);
    EXPECT_EQ(device.ResetToRecovery(), RKERR_NOT_SUPPORTED);
    EXPECT_EQ(device.GetUpdaterNandVersion(&version), RKERR_NOT_SUPPORTED);
    EXPECT_EQ(error_.GetSysCode(), rk::kSysErrNoDevice) << "recorded as no device";
    // Even with no device the result is 1, unlike the other operations, which report
    // RKERR_NOT_SUPPORTED.
    EXPECT_EQ(device.EraseBootManagerAndChipReset(), 1);
    EXPECT_EQ(version, CRkVersionInfo(9, 9, 9));
    // Gives a reset sent by mistake the time to take effect; without the wait the unchanged form
    // would prove nothing.
    Settle(other);
    EXPECT_EQ(other->GetForm(), rksim::Form::kMtp);

    // Nor when the host has no MTP search.
    sim_.SetMtpAvailable(false);
    // This player matches in both name and ids, so the missing MTP search is the one reason left
    // for not finding it.
    auto ours = Connect(rk::product::kUsbProductId);
    EXPECT_FALSE(Find().IsFound());
}

TEST_F(MtpDeviceTest, AnswerOtherThanOkIsAFailure) {
    auto player = Connect(rk::product::kUsbProductId);
    // The two faults are tied to different opcodes, so both can be armed up front and each waits
    // for its own operation. This one lets the call through and has the player answer 0x2002
    // instead of OK.
    rksim::Fault refuse;
    refuse.kind = rksim::FaultKind::kRefuseReset;
    refuse.target = rksim::FaultTarget::kMtp;
    refuse.opcode = CRkMtpDevice::kOpResetToUpdater;
    refuse.deviceCode = 0x2002;
    EXPECT_TRUE(player->AddFault(refuse));
    rksim::Fault transport;
    // This one breaks the call itself, so there is no answer from the player and a system error is
    // reported instead.
    transport.kind = rksim::FaultKind::kTransportError;
    transport.target = rksim::FaultTarget::kMtp;
    transport.opcode = CRkMtpDevice::kOpGetUpdaterNandVersion;
    EXPECT_TRUE(player->AddFault(transport));

    // Both causes are kept and recorded: the player's response code when the call went through,
    // the system error when it did not.
    CRkMtpDevice device = Find();
    EXPECT_EQ(device.ResetToUpdater(), RKERR_NOT_SUPPORTED);
    EXPECT_EQ(device.GetLastSystemError(), rk::kSysOk);
    EXPECT_EQ(device.GetLastResponseCode(), 0x2002);
    EXPECT_EQ(error_.GetSourceName(), "CRkMtpDevice");
    EXPECT_EQ(error_.GetCode(), RKERR_NOT_SUPPORTED);
    EXPECT_EQ(error_.GetSysCode(), rk::kSysOk);
    EXPECT_EQ(error_.GetExtraText(), "MTP operation 0x97F4, response code 0x2002");
    CRkVersionInfo version;
    EXPECT_EQ(device.GetUpdaterNandVersion(&version), RKERR_NOT_SUPPORTED);
    EXPECT_EQ(device.GetLastSystemError(), rk::kSysErrIo);
    // Zero, not the 0x2002 of the refused reset before it: a call that got no answer must not show
    // the previous one's code.
    EXPECT_EQ(device.GetLastResponseCode(), 0);
    EXPECT_EQ(error_.GetCode(), RKERR_NOT_SUPPORTED);
    EXPECT_EQ(error_.GetSysCode(), rk::kSysErrIo);
    EXPECT_EQ(error_.GetExtraText(), "MTP operation 0x97F5, response code 0x0000");
    // The refused reset must leave the player where it was, even once the reset delay has passed.
    Settle(player);
    EXPECT_EQ(player->GetForm(), rksim::Form::kMtp);
    // Both faults spent: the same operations now succeed.
    EXPECT_EQ(device.GetUpdaterNandVersion(&version), RKERR_SUCCESS);
    EXPECT_EQ(device.GetLastResponseCode(), CRkMtpDevice::kResponseOk);
    EXPECT_EQ(device.GetErrorCode(), RKERR_SUCCESS) << "a success clears the last failure";
    EXPECT_EQ(device.ResetToUpdater(), RKERR_SUCCESS);
}

}  // namespace
