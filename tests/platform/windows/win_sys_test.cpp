// The real system layer under Wine, where Wine has the part: the message window, the version,
// and the AutoPlay canceller as the shell reaches it (through the running object table).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/windows/win_autoplay.h"
#include "platform/windows/win_sys.h"

// clang-format off
#include <windows.h>
#include <dbt.h>
#include <objbase.h>
#include <shobjidl.h>
// clang-format on

namespace {

using namespace rk::winhost;

TEST(WinSys, MessageWindowStartsAndStops) {
    const std::unique_ptr<IRkWinSys> sys = MakeWinSys();
    std::uint32_t error = 0;
    auto watch =
        sys->WatchDeviceMessages([](std::uint32_t, std::span<const std::uint8_t>) {}, error);
    ASSERT_NE(watch, nullptr) << "error " << error;
    watch.reset();
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    sys->OsVersion(major, minor);
    EXPECT_GE(major, 5U);
}

// The system's message table: a known code has a text (CR LF ended, as the caller expects to
// trim), a code no table holds has none and a reason.
TEST(WinSys, SystemMessagesComeFromTheSystemsTable) {
    const std::unique_ptr<IRkWinSys> sys = MakeWinSys();
    std::wstring text;
    EXPECT_EQ(sys->SystemMessage(ERROR_ACCESS_DENIED, 0, text), 0U);
    EXPECT_FALSE(text.empty());
    EXPECT_LE(text.size(), IRkWinSys::kRkMaxSystemMessage);
    EXPECT_NE(sys->SystemMessage(0x1FFFFFFF, 0, text), 0U);
    EXPECT_TRUE(text.empty());
}

// A drive letter's arrival is a broadcast to top-level windows: the watch's window gets it.
TEST(WinSys, TheWindowHearsDriveLetterBroadcasts) {
    const std::unique_ptr<IRkWinSys> sys = MakeWinSys();
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> heard;  // event, unit mask
    std::uint32_t error = 0;
    auto watch = sys->WatchDeviceMessages(
        [&](std::uint32_t event, std::span<const std::uint8_t> record) {
            if (record.size() >= sizeof(DEV_BROADCAST_VOLUME)) {
                const auto* volume = reinterpret_cast<const DEV_BROADCAST_VOLUME*>(record.data());
                const std::lock_guard lock(mutex);
                heard.emplace_back(event, volume->dbcv_unitmask);
                cv.notify_all();
            }
        },
        error);
    ASSERT_NE(watch, nullptr) << "error " << error;
    // Without a desktop (Wine with no display) there are no top-level windows to broadcast to.
    HWND probe = ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                   nullptr, nullptr);
    if (probe == nullptr) {
        GTEST_SKIP() << "no top-level windows in this session";
    }
    ::DestroyWindow(probe);
    DEV_BROADCAST_VOLUME volume{};
    volume.dbcv_size = sizeof(volume);
    volume.dbcv_devicetype = DBT_DEVTYP_VOLUME;
    volume.dbcv_unitmask = 1U << ('K' - 'A');
    DWORD_PTR answer = 0;
    ::SendMessageTimeoutW(HWND_BROADCAST, WM_DEVICECHANGE, DBT_DEVICEARRIVAL,
                          reinterpret_cast<LPARAM>(&volume), SMTO_ABORTIFHUNG, 5000, &answer);
    std::unique_lock lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return !heard.empty(); }));
    EXPECT_EQ(heard[0].first, static_cast<std::uint32_t>(DBT_DEVICEARRIVAL));
    EXPECT_EQ(heard[0].second, 1U << ('K' - 'A'));
}

// What the shell does: the class moniker's object from the table, asked about two drives.
HRESULT AskCanceller(const wchar_t* path) {
    GUID classId{};
    classId.Data1 = kGuidAutoplayCanceller.data1;
    classId.Data2 = kGuidAutoplayCanceller.data2;
    classId.Data3 = kGuidAutoplayCanceller.data3;
    for (std::size_t i = 0; i < 8; ++i) {
        classId.Data4[i] = kGuidAutoplayCanceller.data4[i];
    }
    IMoniker* moniker = nullptr;
    IRunningObjectTable* table = nullptr;
    IUnknown* object = nullptr;
    IQueryCancelAutoPlay* canceller = nullptr;
    HRESULT result = ::CreateClassMoniker(classId, &moniker);
    if (SUCCEEDED(result)) {
        result = ::GetRunningObjectTable(0, &table);
    }
    if (SUCCEEDED(result)) {
        result = table->GetObject(moniker, &object);
    }
    if (SUCCEEDED(result)) {
        result =
            object->QueryInterface(IID_IQueryCancelAutoPlay, reinterpret_cast<void**>(&canceller));
    }
    if (SUCCEEDED(result)) {
        result = canceller->AllowAutoPlay(path, 0, L"", 0);
        canceller->Release();
    }
    for (IUnknown* p : {static_cast<IUnknown*>(object), static_cast<IUnknown*>(table),
                        static_cast<IUnknown*>(moniker)}) {
        if (p != nullptr) {
            p->Release();
        }
    }
    return result;
}

TEST(WinSys, TheShellFindsTheCancellerWhileItIsRegistered) {
    const std::unique_ptr<IRkWinSys> sys = MakeWinSys();
    std::uint32_t error = 0;
    auto registration = sys->RegisterAutoplayCanceller(
        kGuidAutoplayCanceller,
        [](std::wstring_view path) { return RefusesAutoplay(path, kDefaultRejectLetters); }, error);
    ASSERT_NE(registration, nullptr) << "error " << std::hex << error;
    EXPECT_EQ(AskCanceller(L"E:\\"), S_FALSE);
    EXPECT_EQ(AskCanceller(L"C:\\"), S_OK);
    registration.reset();
    ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    EXPECT_TRUE(FAILED(AskCanceller(L"E:\\"))) << "revoked";
    ::CoUninitialize();
}

// Wine has no portable devices: the calls say so instead of failing in some other way.
TEST(WinSys, PortableDevicesAreMissingUnderWine) {
    const std::unique_ptr<IRkWinSys> sys = MakeWinSys();
    if (sys->MtpUsable()) {
        GTEST_SKIP() << "this system has portable devices";
    }
    std::vector<std::wstring> ids = {L"stale"};
    EXPECT_NE(sys->MtpList(ids), 0U);
    EXPECT_TRUE(ids.empty());
    std::unique_ptr<IRkWinMtpSession> session;
    EXPECT_NE(sys->MtpOpen(L"\\\\?\\usb#vid_f1e7&pid_2d10#1", session), 0U);
    EXPECT_EQ(session, nullptr);
}

}  // namespace
