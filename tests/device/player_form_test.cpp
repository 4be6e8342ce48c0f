// Every form of the player through the one lifecycle the engine drives (device/player_form.h),
// against the virtual player: Open finds it in its form, the requests a form does not take send
// nothing, the form's own way out (a detach or the updater image) moves the player, and Close
// lets go while the form stays the one the player was last seen in.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "config/config_info.h"
#include "config/product_ids.h"
#include "device/hid_device.h"
#include "device/mtp_device.h"
#include "device/recovery_dev.h"
#include "device/usb_msc_dev.h"
#include "platform/sim/sim_host.h"
#include "sim/player.h"
#include "tests/device/boot_rom_support.h"
#include "tests/support/remove_tree.h"

namespace {

namespace fs = std::filesystem;

rksim::Settings ProductSettings(rksim::Form recoveryForm) {
    rksim::Settings s = rksim::DefaultSettings();
    s.vendorId = rk::product::kUsbVendorId;
    s.productId = rk::product::kUsbProductId;
    s.recoveryVendorId = rk::product::kRecoveryVendorId;
    s.recoveryProductId = rk::product::kRecoveryProductId;
    s.hidProductId = rk::product::kHidRecoveryProductIds[1];
    s.mtpManufacturer = "Zuma Corporation";
    s.recoveryForm = recoveryForm;
    return s;
}

class PlayerFormTest : public ::testing::Test {
protected:
    std::shared_ptr<rksim::Player> Connect(rksim::Form form, rksim::Form recoveryForm) {
        rksim::CreateOptions options;
        options.settings = ProductSettings(recoveryForm);
        options.form = form;
        std::string error;
        std::shared_ptr<rksim::Player> player =
            rksim::Player::Create((dir_ / std::to_string(players_++)).string(), options, error);
        EXPECT_TRUE(player) << error;
        if (player) {
            port_ = sim_.Connect(player);
        }
        return player;
    }

    RkMscIdentity ProductIdentity() const {
        RkMscIdentity id;
        config_.GetVendorString(&id.vendor);
        config_.GetProductString(&id.product);
        config_.GetUsbIds(&id.usbVendorId, &id.usbProductId);
        return id;
    }

    RkBootRomSetup ImageSetup() {
        return {&config_, [](std::uint8_t) {
                    return std::make_unique<CRkMemoryImage>(PatternPayload(5000));
                }};
    }

    // Lets a reset or a download run its course.
    void Settle(const rksim::Player& player) {
        const rksim::Settings s = player.GetSettings();
        sim_.SimClock().AdvanceMs(s.resetDelayMs + s.downloadIdleMs + s.downloadBootDelayMs + 10);
        sim_.Refresh();
    }

    // Before the host, so that it goes after it: the host keeps the players' files open.
    rktest::ScratchDir scratch_{"rk_player_form_test"};
    const fs::path dir_ = scratch_.Path();
    int players_ = 0;
    int port_ = -1;
    rk::CRkSimHost sim_;
    CRkRecordingHost host_{sim_};
    CRkConfigInfo config_;
    CRkError error_;
    RkDeviceContext context_{&error_, nullptr, nullptr, nullptr, &sim_.Clock(), &host_};
};

struct FormCase {
    const char* name;
    rksim::Form form;          // the player's form on the bus
    rksim::Form recoveryForm;  // the boot ROM's form of this player
    RkDeviceMode mode;         // the form's object once open
    bool disk;                 // the mass-storage form, with commands of its own
    rksim::Form after;         // where the form's own way out takes the player
};

const FormCase kForms[] = {
    {"hostlink disk", rksim::Form::kHostlink, rksim::Form::kRecovery, RkDeviceMode::kModeHostlink,
     true, rksim::Form::kRecovery},
    {"updater disk", rksim::Form::kUpdater, rksim::Form::kRecovery, RkDeviceMode::kModeUpdater,
     true, rksim::Form::kRecovery},
    {"MTP device", rksim::Form::kMtp, rksim::Form::kHid, RkDeviceMode::kModeMtp, false,
     rksim::Form::kHid},
    {"recovery-class device", rksim::Form::kRecovery, rksim::Form::kRecovery,
     RkDeviceMode::kModeRecovery, false, rksim::Form::kUpdater},
    {"HID device", rksim::Form::kHid, rksim::Form::kHid, RkDeviceMode::kModeHid, false,
     rksim::Form::kUpdater},
};

TEST_F(PlayerFormTest, EveryFormGoesThroughTheSameLifecycle) {
    const auto make = [&](const FormCase& c) -> std::unique_ptr<IRkPlayerForm> {
        switch (c.mode) {
            case RkDeviceMode::kModeMtp:
                return std::make_unique<CRkMtpDevice>(context_, "Zuma Corporation",
                                                      rk::product::kUsbVendorId,
                                                      rk::product::kUsbProductId);
            case RkDeviceMode::kModeRecovery:
                return std::make_unique<CRkRecoveryDev>(context_, ImageSetup());
            case RkDeviceMode::kModeHid:
                return std::make_unique<CRkHidDevice>(context_, ImageSetup());
            default: {
                auto disk = std::make_unique<CRkUsbMscDev>(context_, ProductIdentity());
                disk->SetUpdaterOnly(c.mode == RkDeviceMode::kModeUpdater);
                return disk;
            }
        }
    };
    for (const FormCase& c : kForms) {
        SCOPED_TRACE(c.name);
        auto player = Connect(c.form, c.recoveryForm);
        ASSERT_TRUE(player);
        host_.writes.clear();
        std::unique_ptr<IRkPlayerForm> form = make(c);
        EXPECT_EQ(form->GetMode(), RkDeviceMode::kModeNone);
        EXPECT_FALSE(form->IsOpen());

        ASSERT_EQ(form->Open(), RKERR_SUCCESS);
        EXPECT_EQ(form->GetMode(), c.mode);
        EXPECT_TRUE(form->IsOpen());
        EXPECT_EQ(form->AsMassStorage() != nullptr, c.disk);

        // What the form does not take is refused without a word to the player.
        const std::uint64_t generation = player->BusGeneration();
        const bool bootRom = c.after == rksim::Form::kUpdater;
        if (bootRom) {
            for (const RkDetach to :
                 {RkDetach::kToUpdater, RkDetach::kToRecovery, RkDetach::kForcedToRecovery}) {
                EXPECT_EQ(form->Detach(to), RKERR_NOT_SUPPORTED);
            }
            CRkVersionInfo version;
            EXPECT_EQ(form->ReadUpdaterVersion(&version), RKERR_NOT_SUPPORTED);
        } else {
            EXPECT_EQ(form->Write(), RKERR_NOT_SUPPORTED);
        }
        Settle(*player);
        EXPECT_EQ(player->BusGeneration(), generation);
        EXPECT_EQ(player->GetForm(), c.form);
        EXPECT_TRUE(host_.writes.empty());

        // The form's own way out: the updater image into the boot ROM, or a reset into it.
        EXPECT_EQ(bootRom ? form->Write() : form->Detach(RkDetach::kToRecovery), RKERR_SUCCESS);
        Settle(*player);
        EXPECT_EQ(player->GetForm(), c.after);
        EXPECT_EQ(host_.writes.empty(), !bootRom);

        form->Close();
        EXPECT_FALSE(form->IsOpen());
        EXPECT_EQ(form->GetMode(), c.mode) << "the form the player was last seen in";
        if (bootRom) {
            EXPECT_NE(form->Write(), RKERR_SUCCESS) << "nothing is written once closed";
        }
        sim_.Unplug(port_);
    }
}

TEST_F(PlayerFormTest, WithoutThePlayerNoFormOpens) {
    std::unique_ptr<IRkPlayerForm> forms[] = {
        std::make_unique<CRkUsbMscDev>(context_, ProductIdentity()),
        std::make_unique<CRkMtpDevice>(context_, "Zuma Corporation", rk::product::kUsbVendorId,
                                       rk::product::kUsbProductId),
        std::make_unique<CRkRecoveryDev>(context_, ImageSetup()),
        std::make_unique<CRkHidDevice>(context_, ImageSetup()),
    };
    for (const std::unique_ptr<IRkPlayerForm>& form : forms) {
        EXPECT_NE(form->Open(), RKERR_SUCCESS);
        EXPECT_EQ(form->GetMode(), RkDeviceMode::kModeNone);
        EXPECT_FALSE(form->IsOpen());
    }
}

}  // namespace
