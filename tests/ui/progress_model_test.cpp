// The run's progress model: the position only grows, stays under its scale until the final
// status whatever the plan counted, and moves through transfers and the player's long waits.
#include "ui/presenter/progress_model.h"

#include <gtest/gtest.h>

#include "device/usb_msc_dev.h"
#include "framework/progress.h"

namespace {

constexpr std::uint32_t kScale = CRkProgressModel::kScale;

// Applies one change and checks that the position did not go back and stayed under the scale.
class CRkCheckedModel {
public:
    template <class F>
    std::uint32_t Do(F change) {
        const std::uint32_t before = model.State().position;
        change(model);
        const std::uint32_t after = model.State().position;
        EXPECT_GE(after, before);
        if (!model.State().finished) {
            EXPECT_LT(after, kScale);
        }
        return after;
    }
    CRkProgressModel model;
};

TEST(ProgressModelTest, APlanThatCountedTooFewStepsNeverFillsTheBarBeforeTheEnd) {
    for (const int planned : {0, 1, 5, 20}) {
        SCOPED_TRACE(planned);
        CRkCheckedModel m;
        m.Do([](CRkProgressModel& p) { p.Begin(); });
        m.Do([&](CRkProgressModel& p) { p.SetTotalSteps(planned); });
        std::uint32_t last = 0;
        for (int i = 0; i < 60; ++i) {
            last = m.Do([](CRkProgressModel& p) { p.Status(kStatusInitializing); });
            EXPECT_LE(m.model.State().done, m.model.State().total);
        }
        EXPECT_LT(last, kScale);
        m.Do([](CRkProgressModel& p) { p.Status(kStatusComplete); });
        EXPECT_TRUE(m.model.State().finished);
        EXPECT_EQ(m.model.State().position, kScale);
        EXPECT_EQ(m.model.State().done, m.model.State().total);
    }
}

TEST(ProgressModelTest, IdleStatusesAndCallsOutsideARunMoveNothing) {
    CRkCheckedModel m;
    m.Do([](CRkProgressModel& p) {
        p.SetTotalSteps(4);
        p.Status(kStatusInitializing);
        p.Step();
    });
    EXPECT_FALSE(m.model.State().running);
    EXPECT_EQ(m.model.State().position, 0u);
    m.Do([](CRkProgressModel& p) {
        p.Begin();
        p.SetTotalSteps(4);
        p.Status(kStatusSearching);
        p.Status(kStatusReady);
    });
    EXPECT_EQ(m.model.State().done, 0u);
    EXPECT_EQ(m.model.State().position, 0u);
    // After the end, late reports change nothing.
    m.Do([](CRkProgressModel& p) { p.Status(kStatusError); });
    m.Do([](CRkProgressModel& p) {
        p.Status(kStatusInitializing);
        p.Step();
    });
    EXPECT_EQ(m.model.State().position, kScale);
}

TEST(ProgressModelTest, ATransferTakesItsShareByItsBytesAndMovesByThem) {
    CRkCheckedModel m;
    m.Do([](CRkProgressModel& p) {
        p.Begin();
        p.SetTotalSteps(4);
        p.Status(kStatusInitializing);
    });
    const std::uint32_t plain = m.Do([](CRkProgressModel& p) { p.Status(kStatusErasing); });
    const std::uint32_t start =
        m.Do([](CRkProgressModel& p) { p.Status(kStatusWriteDriveBase + 1); });
    // A plain step took one part of 44: four steps of a unit and the restart's 40 kept back.
    EXPECT_NEAR(plain, kScale / 44, 2);
    m.Do([](CRkProgressModel& p) { p.TransferSize(64ULL << 20); });
    EXPECT_EQ(m.model.State().phase, RkProgressPhase::kTransfer);
    std::uint32_t previous = start;
    for (int chunk = 0; chunk < 64; ++chunk) {
        const std::uint32_t now = m.Do([](CRkProgressModel& p) { p.Transferred(1ULL << 20); });
        EXPECT_GT(now, previous) << chunk;  // every MiB shows
        previous = now;
    }
    // 64 MiB against one plain step and the end's 40 units: 64 of 105 parts of what was left.
    EXPECT_NEAR(previous, start + (kScale - start) * 64 / 105, 2);
    EXPECT_EQ(m.model.State().bytesDone, 64ULL << 20);
    // Bytes beyond the total count as the total.
    EXPECT_EQ(m.Do([](CRkProgressModel& p) { p.Transferred(4096); }), previous);
}

TEST(ProgressModelTest, TheStoresInitialisationAndTheRestartMoveWithTheirTime) {
    CRkCheckedModel m;
    m.Do([](CRkProgressModel& p) {
        p.Begin();
        p.SetTotalSteps(3);
        p.Status(kStatusInitializing);
        p.Status(kStatusStoreInit);
    });
    EXPECT_EQ(m.model.State().phase, RkProgressPhase::kDeviceWork);
    const std::uint32_t doneBefore = m.model.State().done;
    std::uint32_t previous = m.model.State().position;
    // One Step() a second, well past the designed time: each moves the bar, none is a step.
    for (int second = 0; second < 30; ++second) {
        const std::uint32_t now = m.Do([](CRkProgressModel& p) { p.Step(); });
        EXPECT_GT(now, previous) << second;
        previous = now;
    }
    EXPECT_EQ(m.model.State().done, doneBefore);
    EXPECT_EQ(m.model.State().waitedMs, 30000u);
    m.Do([](CRkProgressModel& p) { p.Status(kStatusErasing); });
    // The restart: a step of its own, moving in 100 ms slices.
    for (std::uint32_t ms = 0; ms <= 10000; ms += 100) {
        const std::uint32_t now =
            m.Do([&](CRkProgressModel& p) { p.Waiting(RkProgressPhase::kRestart, 10000, ms); });
        if (ms > 0) {
            EXPECT_GT(now, previous) << ms;
        }
        previous = now;
    }
    EXPECT_EQ(m.model.State().phase, RkProgressPhase::kRestart);
    EXPECT_LT(previous, kScale);
    EXPECT_EQ(m.Do([](CRkProgressModel& p) { p.Status(kStatusComplete); }), kScale);
}

TEST(ProgressModelTest, ASecondPlanCountsOnFromTheStepUnderWayAndAWaitBeforeAPlanIsNoStep) {
    CRkCheckedModel m;
    m.Do([](CRkProgressModel& p) {
        p.Begin();
        p.Waiting(RkProgressPhase::kRestart, 1000, 500);
    });
    EXPECT_EQ(m.model.State().done, 0u);
    m.Do([](CRkProgressModel& p) {
        p.SetTotalSteps(2);
        p.Status(kStatusInitializing);
        p.Status(kStatusErasing);
    });
    const std::uint32_t before = m.model.State().position;
    m.Do([](CRkProgressModel& p) { p.SetTotalSteps(10); });
    EXPECT_EQ(m.model.State().total, 12u);
    EXPECT_EQ(m.model.State().done, 2u);
    EXPECT_GE(m.model.State().position, before);
}

TEST(ProgressModelTest, TheDetailLineTellsBytesAndTimeLeftOrWhatAWaitWaitsFor) {
    RkProgressState s;
    s.running = true;
    s.phase = RkProgressPhase::kTransfer;
    s.bytesDone = 1 << 20;
    s.bytesTotal = 3 << 20;
    EXPECT_EQ(RkProgressDetailText(s, 100), "1.0 MiB / 3.0 MiB");
    EXPECT_EQ(RkProgressDetailText(s, 2000), "1.0 MiB / 3.0 MiB  512.0 KiB/s  0:04 left");
    s.phase = RkProgressPhase::kRestart;
    s.waitedMs = 4200;
    s.designedMs = 10000;
    EXPECT_EQ(RkProgressDetailText(s, 0), "Waiting for the player to restart: 0:04 of 0:10");
    RkProgressTexts german;
    german.restartWait = "Warten auf den Neustart des Players: %s von %s";
    EXPECT_EQ(RkProgressDetailText(s, 0, german),
              "Warten auf den Neustart des Players: 0:04 von 0:10");
    s.phase = RkProgressPhase::kNone;
    EXPECT_EQ(RkProgressDetailText(s, 0), "");
    s.running = false;
    s.phase = RkProgressPhase::kTransfer;
    EXPECT_EQ(RkProgressDetailText(s, 2000), "");
}

}  // namespace
