// The cable of a virtual player moved from outside: another copy of the player loaded from the
// same folder (as `rksim plug` / `rksim unplug` load it) changes the state file, and the host
// of this process sees the player leave and come back; its own writes move nothing.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <vector>

#include "platform/sim/sim_host.h"
#include "platform/sim/sim_state_watch.h"
#include "tests/sim/sim_test_support.h"

namespace {

using rksim::Form;

// What another process does: load the player from its folder, change it, save it, go.
void FromOutside(const std::string& dir, bool plug) {
    std::string error;
    auto other = rksim::Player::Load(dir, error);
    ASSERT_NE(other, nullptr) << error;
    if (plug) {
        other->Plug(0);
    } else {
        other->Unplug();
    }
}

class Changes {
public:
    void Add(const rk::RkDeviceChange& change) {
        {
            const std::lock_guard lock(m_mutex);
            m_kinds.push_back(change.kind);
        }
        m_cv.notify_all();
    }
    // Waits (real time, generously bounded) for the `n`th change; false if it never came.
    bool WaitFor(std::size_t n, rk::RkDeviceChangeKind* kind) {
        std::unique_lock lock(m_mutex);
        if (!m_cv.wait_for(lock, std::chrono::seconds(20), [&] { return m_kinds.size() >= n; })) {
            return false;
        }
        *kind = m_kinds[n - 1];
        return true;
    }
    std::size_t Count() {
        const std::lock_guard lock(m_mutex);
        return m_kinds.size();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<rk::RkDeviceChangeKind> m_kinds;
};

TEST(SimStateWatchTest, AnotherProcessUnplugsAndPlugsThePlayerHere) {
    simtest::TempDir dir;
    rksim::CreateOptions options;
    options.settings.capacityBytes = 16ULL << 20;
    std::string error;
    std::shared_ptr<rksim::Player> player = rksim::Player::Create(dir.Path("p"), options, error);
    ASSERT_NE(player, nullptr) << error;
    rk::CRkSimHost host;
    const int port = host.Connect(player);
    Changes changes;
    auto subscription =
        host.Session().SubscribeDeviceChanges([&](const rk::RkDeviceChange& c) { changes.Add(c); });
    rk::CRkSimStateWatch watch(host, port, dir.Path("p"));
    ASSERT_TRUE(watch.Watching());
    const std::size_t before = changes.Count();

    // This process's own writes of the file (a change of its player) move no cable.
    player->SetJanusCorrupt(true);
    watch.Check();
    EXPECT_EQ(player->GetForm(), Form::kHostlink);

    FromOutside(dir.Path("p"), false);
    rk::RkDeviceChangeKind kind{};
    ASSERT_TRUE(changes.WaitFor(before + 1, &kind));
    EXPECT_EQ(kind, rk::RkDeviceChangeKind::kRemoval);
    EXPECT_EQ(player->GetForm(), Form::kUnplugged);
    EXPECT_EQ(host.Volumes().GetLogicalDriveMask(), 1U << ('C' - 'A'));

    FromOutside(dir.Path("p"), true);
    ASSERT_TRUE(changes.WaitFor(before + 2, &kind));
    EXPECT_EQ(kind, rk::RkDeviceChangeKind::kArrival);
    EXPECT_EQ(player->GetForm(), Form::kHostlink);
    // The player here kept its own state: the change this process made is still there.
    EXPECT_TRUE(player->JanusCorrupt());
}

TEST(SimStateWatchTest, TheCableAsTheStateFileSaysIt) {
    simtest::TempDir dir;
    const struct {
        const char* text;
        std::optional<bool> cableIn;
    } cases[] = {
        {R"({"form":"hostlink"})", true},
        {R"({"form":"recovery"})", true},
        {R"({"form":"unplugged"})", false},
        // Off the bus for a reset: it comes back.
        {R"({"form":"unplugged","pendingForm":"updater"})", true},
        {R"({"form":"sideways"})", std::nullopt},
        {R"({"form":7})", std::nullopt},
        {R"({"form":"hostl)", std::nullopt},  // being written
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::ofstream(dir.Path("state.json"), std::ios::trunc) << c.text;
        EXPECT_EQ(rk::RkSavedCableIn(dir.Path()), c.cableIn);
    }
    EXPECT_EQ(rk::RkSavedCableIn(dir.Path("none")), std::nullopt);
}

}  // namespace
