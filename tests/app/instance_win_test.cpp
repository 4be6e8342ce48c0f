// The single instance on Windows: the named mutex is held once per session, also against the
// same process, and comes free when its holder lets go or ends; a second copy reaches the
// running one through the pipe and learns its answer.
#include "app/instance_win.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

using rk::app::AcquireNamedMutexLock;
using rk::app::CRkPipeInstanceChannel;
using rk::app::InstanceObjectName;

std::string UniqueName(const char* what) {
    return std::string("rk-test-") + what + "-" + std::to_string(::GetCurrentProcessId()) + "-" +
           std::to_string(::GetTickCount64());
}

TEST(InstanceWinTest, NamesKeepOnlyPlainCharacters) {
    const std::string name = InstanceObjectName("rkupdater.exe/Maker\\Player 3", "lock");
    EXPECT_EQ(name.rfind("rkupdater-lock-rkupdater.exe_Maker_Player_3", 0), 0U) << name;
    EXPECT_EQ(name.find_first_of("/\\ "), std::string::npos) << name;
}

TEST(InstanceWinTest, TheLockIsHeldOnceUntilReleased) {
    const std::string name = UniqueName("lock");
    rk::RkSysError error = rk::kSysErrIo;
    auto first = AcquireNamedMutexLock(name, error);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(error, rk::kSysOk);

    auto again = AcquireNamedMutexLock(name, error);
    EXPECT_EQ(again, nullptr);
    EXPECT_EQ(error, rk::kSysErrExists);

    // From another thread, as another process sees it: the mutex is owned.
    rk::RkSysError otherError = rk::kSysOk;
    bool otherGot = true;
    std::thread([&] { otherGot = AcquireNamedMutexLock(name, otherError) != nullptr; }).join();
    EXPECT_FALSE(otherGot);
    EXPECT_EQ(otherError, rk::kSysErrExists);

    first.reset();
    auto after = AcquireNamedMutexLock(name, error);
    EXPECT_NE(after, nullptr);
    EXPECT_EQ(error, rk::kSysOk);
}

// Run only as the child process of TheLockHoldsAcrossProcesses (disabled otherwise): takes the
// lock it is told, says so, and keeps it until told to let go.
TEST(InstanceWinTest, DISABLED_HoldsTheLockForAnotherProcess) {
    char name[256] = {};
    ASSERT_GT(::GetEnvironmentVariableA("RK_TEST_LOCK_NAME", name, sizeof name), 0U);
    rk::RkSysError error = rk::kSysErrIo;
    auto held = AcquireNamedMutexLock(name, error);
    ASSERT_NE(held, nullptr);
    const std::string base = std::string("Local\\") + name;
    const HANDLE taken = ::OpenEventA(EVENT_MODIFY_STATE, FALSE, (base + "-taken").c_str());
    const HANDLE release = ::OpenEventA(SYNCHRONIZE, FALSE, (base + "-release").c_str());
    ASSERT_NE(taken, nullptr);
    ASSERT_NE(release, nullptr);
    ::SetEvent(taken);
    EXPECT_EQ(::WaitForSingleObject(release, 30000), WAIT_OBJECT_0);
    ::CloseHandle(taken);
    ::CloseHandle(release);
}

TEST(InstanceWinTest, TheLockHoldsAcrossProcesses) {
    const std::string name = UniqueName("process");
    const std::string base = "Local\\" + name;
    const HANDLE taken = ::CreateEventA(nullptr, TRUE, FALSE, (base + "-taken").c_str());
    const HANDLE release = ::CreateEventA(nullptr, TRUE, FALSE, (base + "-release").c_str());
    ASSERT_NE(taken, nullptr);
    ASSERT_NE(release, nullptr);
    ASSERT_TRUE(::SetEnvironmentVariableA("RK_TEST_LOCK_NAME", name.c_str()));
    char self[MAX_PATH] = {};
    ASSERT_GT(::GetModuleFileNameA(nullptr, self, MAX_PATH), 0U);
    std::string command = std::string("\"") + self +
                          "\" --gtest_also_run_disabled_tests "
                          "--gtest_filter=InstanceWinTest.DISABLED_HoldsTheLockForAnotherProcess";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    ASSERT_TRUE(::CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                 nullptr, &startup, &child));
    const bool childTookIt = ::WaitForSingleObject(taken, 30000) == WAIT_OBJECT_0;
    rk::RkSysError error = rk::kSysOk;
    const bool weTookIt = childTookIt && AcquireNamedMutexLock(name, error) != nullptr;
    ::SetEvent(release);
    DWORD childStatus = 1;
    EXPECT_EQ(::WaitForSingleObject(child.hProcess, 30000), WAIT_OBJECT_0);
    ::GetExitCodeProcess(child.hProcess, &childStatus);
    ::CloseHandle(child.hThread);
    ::CloseHandle(child.hProcess);
    ::CloseHandle(taken);
    ::CloseHandle(release);
    ASSERT_TRUE(childTookIt);
    EXPECT_FALSE(weTookIt);
    EXPECT_EQ(error, rk::kSysErrExists);
    EXPECT_EQ(childStatus, 0U);
    // The child has ended: the lock is free again.
    EXPECT_NE(AcquireNamedMutexLock(name, error), nullptr);
    EXPECT_EQ(error, rk::kSysOk);
}

TEST(InstanceWinTest, ALockLeftByAnEndedHolderIsTakenOver) {
    const std::string name = UniqueName("abandoned");
    rk::RkSysError error = rk::kSysErrIo;
    std::unique_ptr<rk::IRkHostToken> held;
    // Taken on a thread that ends without releasing: the mutex is abandoned, as when a copy of
    // the program ends abruptly.
    std::thread([&] { held = AcquireNamedMutexLock(name, error); }).join();
    ASSERT_NE(held, nullptr);
    held.reset();  // released from a thread that does not own it: abandoned, not freed
    auto next = AcquireNamedMutexLock(name, error);
    EXPECT_NE(next, nullptr);
    EXPECT_EQ(error, rk::kSysOk);
}

TEST(InstanceWinTest, ASecondCopyLearnsTheRunningCopysAnswer) {
    for (const bool comesForward : {true, false}) {
        const std::string pipe = InstanceObjectName(UniqueName("pipe"), "pipe");
        CRkPipeInstanceChannel running(pipe);
        std::atomic<int> requests{0};
        ASSERT_TRUE(running.Listen([&] {
            ++requests;
            return comesForward;
        }));
        CRkPipeInstanceChannel second(pipe);
        EXPECT_EQ(second.AskToComeForward(), comesForward);
        EXPECT_EQ(second.AskToComeForward(), comesForward);  // the pipe serves one after another
        EXPECT_EQ(requests.load(), 2);
    }
}

TEST(InstanceWinTest, APipeNameTakenBeforeCannotBeListenedOn) {
    const std::string pipe = InstanceObjectName(UniqueName("taken"), "pipe");
    CRkPipeInstanceChannel first(pipe);
    ASSERT_TRUE(first.Listen([] { return true; }));
    CRkPipeInstanceChannel squatter(pipe);
    EXPECT_FALSE(squatter.Listen([] { return true; }));
}

TEST(InstanceWinTest, NobodyListeningAnswersNoWithinTheLimit) {
    CRkPipeInstanceChannel alone(InstanceObjectName(UniqueName("alone"), "pipe"), 300);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(alone.AskToComeForward());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(InstanceWinTest, StoppingDoesNotWaitForAClient) {
    const std::string pipe = InstanceObjectName(UniqueName("stop"), "pipe");
    {
        CRkPipeInstanceChannel running(pipe);
        ASSERT_TRUE(running.Listen([] { return true; }));
    }
    // Gone with the channel: a later copy may listen under the same name.
    CRkPipeInstanceChannel later(pipe);
    EXPECT_TRUE(later.Listen([] { return true; }));
}

}  // namespace
