// The scoped hold on a data volume: which transport steps it takes, in which order, and that
// leaving its scope by any path unlocks what it locked and closes what it opened, and nothing
// more (an unlock of a volume never locked costs the retries of a refused unlock).
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "device/usb_msc_dev.h"
#include "engine/volume_hold.h"

namespace {

// A transport that writes down each volume step and answers from a table (0 by default).
class CStepTransport final : public CRkScsi {
public:
    CStepTransport() : CRkScsi(RkDeviceContext{}, "CStepTransport") {}
    std::vector<std::string> steps;
    std::map<std::string, RkResult> answers;

    RkResult FindDrive(std::uint16_t index, std::uint16_t /*recoveryFlag*/) override {
        const RkResult rc = Step("find" + std::to_string(index));
        SetDriveLetter(rc == RKERR_SUCCESS ? 'E' : 0);
        return rc;
    }
    RkResult Open() override { return Step("open"); }
    RkResult DismountVolume() override { return Step("dismount"); }
    RkResult LockVolume() override { return Step("lock"); }
    RkResult UnlockVolume() override { return Step("unlock"); }
    RkResult Close() override { return Step("close"); }
    RkResult Noop() override { return RKERR_SUCCESS; }
    RkResult PrepareVolume() override { return RKERR_SUCCESS; }
    RkResult GetDriveGeometry(rk::RkDiskGeometry* /*out*/) override { return RKERR_SUCCESS; }
    RkResult ExecuteCdb(const CRkByteArray& /*cdbData*/, std::uint8_t /*cdbLength*/,
                        bool /*writing*/, CRkByteArray& /*response*/,
                        std::uint32_t /*timeoutSeconds*/) override {
        return RKERR_NOT_SUPPORTED;
    }

private:
    RkResult Step(const std::string& name) {
        steps.push_back(name);
        const auto it = answers.find(name);
        return it != answers.end() ? it->second : RKERR_SUCCESS;
    }
};

std::string Joined(const std::vector<std::string>& steps) {
    std::string text;
    for (const std::string& s : steps) {
        text += (text.empty() ? "" : " ") + s;
    }
    return text;
}

struct HoldCase {
    const char* name;
    std::string failing;  // the step that fails, or empty
    CRkVolumeHold::Options options;
    RkResult result;
    const char* steps;  // every step, the release at the end of the scope included
};

TEST(VolumeHold, TakesTheStepsUpToTheFirstFailureAndUndoesWhatItDidAtScopeEnd) {
    const HoldCase cases[] = {
        {"held", "", {}, RKERR_SUCCESS, "find2 open lock unlock close"},
        {"held after a dismount",
         "",
         {.dismount = true},
         RKERR_SUCCESS,
         "find2 open dismount lock unlock close"},
        {"not found", "find2", {}, RKERR_DEVICE_NOT_FOUND, "find2"},
        {"not opened", "open", {}, RKERR_INVALID_HANDLE, "find2 open"},
        {"dismount refused",
         "dismount",
         {.dismount = true},
         RKERR_DISMOUNT,
         "find2 open dismount close"},
        {"lock refused", "lock", {}, RKERR_LOCK_DRIVE, "find2 open lock close"},
        {"lock refused, released whatever",
         "lock",
         {.unlockRefused = true},
         RKERR_LOCK_DRIVE,
         "find2 open lock unlock close"},
    };
    for (const HoldCase& c : cases) {
        SCOPED_TRACE(c.name);
        CStepTransport transport;
        if (!c.failing.empty()) {
            transport.answers[c.failing] = c.result;
        }
        RkResult seen = RKERR_SUCCESS;
        // Left by an early return, as the engine's callers leave it after a failure.
        [&] {
            const CRkVolumeHold hold(transport, 2, 0, c.options);
            seen = hold.Result();
            if (seen != RKERR_SUCCESS) {
                return;
            }
            EXPECT_EQ(hold.Letter(), 'E');
        }();
        EXPECT_EQ(seen, c.result);
        EXPECT_EQ(Joined(transport.steps), c.steps);
    }
}

TEST(VolumeHold, ReleaseAnswersTheUnlockAndCloseOnceAndKeepLeavesTheVolumeHeld) {
    CStepTransport transport;
    transport.answers["unlock"] = RKERR_UNLOCK_DRIVE;
    transport.answers["close"] = RKERR_INVALID_HANDLE;
    {
        CRkVolumeHold hold(transport, 0, 0, {});
        ASSERT_EQ(hold.Result(), RKERR_SUCCESS);
        const CRkVolumeHold::Released first = hold.Release();
        EXPECT_EQ(first.unlocked, RKERR_UNLOCK_DRIVE);
        EXPECT_EQ(first.closed, RKERR_INVALID_HANDLE);
        const CRkVolumeHold::Released again = hold.Release();
        EXPECT_EQ(again.unlocked, RKERR_SUCCESS);
        EXPECT_EQ(again.closed, RKERR_SUCCESS);
    }
    EXPECT_EQ(Joined(transport.steps), "find0 open lock unlock close");

    transport.steps.clear();
    {
        CRkVolumeHold hold(transport, 0, 0, {});
        hold.Keep();
    }
    EXPECT_EQ(Joined(transport.steps), "find0 open lock");
}

TEST(VolumeHold, ProbeEndsTheRunsHoldFirstAndTellsTheLockOrElseTheClose) {
    struct ProbeCase {
        const char* name;
        std::string failing;
        RkResult answer;
        RkResult result;
        const char* steps;
    };
    const ProbeCase cases[] = {
        {"probed", "", RKERR_SUCCESS, RKERR_SUCCESS, "unlock close find1 open lock unlock close"},
        {"lock refused", "lock", RKERR_LOCK_DRIVE, RKERR_LOCK_DRIVE,
         "unlock close find1 open lock unlock close"},
        {"not found", "find1", RKERR_DEVICE_NOT_FOUND, RKERR_DEVICE_NOT_FOUND,
         "unlock close find1"},
    };
    for (const ProbeCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto owned = std::make_unique<CStepTransport>();
        CStepTransport& transport = *owned;
        if (!c.failing.empty()) {
            transport.answers[c.failing] = c.answer;
        }
        CRkUsbMscDev device(RkDeviceContext{}, std::move(owned));
        char letter = 0;
        EXPECT_EQ(RkProbeDataDrive(device, 1, &letter), c.result);
        EXPECT_EQ(Joined(transport.steps), c.steps);
        EXPECT_EQ(letter, c.result == RKERR_DEVICE_NOT_FOUND ? 0 : 'E');
        transport.steps.clear();
    }

    // A close that fails after a good lock is the probe's result.
    auto owned = std::make_unique<CStepTransport>();
    CStepTransport& transport = *owned;
    CRkUsbMscDev device(RkDeviceContext{}, std::move(owned));
    char letter = 0;
    transport.answers["close"] = RKERR_INVALID_HANDLE;
    EXPECT_EQ(RkProbeDataDrive(device, 0, &letter), RKERR_INVALID_HANDLE);

    // The run's hold on data drive 0 stays open and locked.
    transport.answers.clear();
    transport.steps.clear();
    EXPECT_EQ(RkHoldFirstDataDrive(device, true), RKERR_SUCCESS);
    EXPECT_EQ(Joined(transport.steps), "close find0 open dismount lock");
}

}  // namespace
