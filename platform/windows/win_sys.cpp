// The real system calls of the Windows host. Each function is one exchange with the system;
// nothing here decides anything the host's logic could get wrong.
#include "platform/windows/win_sys.h"

#include "platform/windows/win_disk.h"
#include "platform/windows/win_monitor.h"
#include "platform/windows/win_scsi.h"
#include "platform/windows/win_volumes.h"
#include "platform/windows/win_wpd.h"

// clang-format off
#include <windows.h>
#include <winioctl.h>
#include <setupapi.h>
#include <cfgmgr32.h>
#include <dbt.h>
#include <winusb.h>
#include <objbase.h>
#include <shobjidl.h>
extern "C" {
#include <hidsdi.h>
#include <hidpi.h>
}
// clang-format on

#include <ntddscsi.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <thread>

namespace rk::winhost {

// The layouts and codes the host's logic writes by number are the system's.
static_assert(sizeof(SCSI_PASS_THROUGH_DIRECT) == kSptdHeaderSize);
// A field moved by another target, such as a 32-bit build, stops the build here instead of sending
// the system a misread block.
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, ScsiStatus) == kSptdScsiStatus);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, CdbLength) == kSptdCdbLength);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, SenseInfoLength) == kSptdSenseInfoLength);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, DataIn) == kSptdDataIn);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, DataTransferLength) == kSptdDataTransferLength);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, TimeOutValue) == kSptdTimeOutValue);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, DataBuffer) == kSptdDataBuffer);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, SenseInfoOffset) == kSptdSenseInfoOffset);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, Cdb) == kSptdCdb);
static_assert(SCSI_IOCTL_DATA_IN == kSptdDataInFlag && SCSI_IOCTL_DATA_OUT == kSptdDataOut);
static_assert(IOCTL_SCSI_PASS_THROUGH_DIRECT == kIoctlScsiPassThroughDirect);
static_assert(FSCTL_LOCK_VOLUME == kFsctlLockVolume);
static_assert(FSCTL_UNLOCK_VOLUME == kFsctlUnlockVolume);
static_assert(FSCTL_DISMOUNT_VOLUME == kFsctlDismountVolume);
static_assert(IOCTL_DISK_GET_DRIVE_GEOMETRY == kIoctlDiskGetDriveGeometry);
static_assert(IOCTL_DISK_GET_DRIVE_LAYOUT == kIoctlDiskGetDriveLayout);
static_assert(IOCTL_DISK_SET_DRIVE_LAYOUT == kIoctlDiskSetDriveLayout);
static_assert(IOCTL_DISK_DELETE_DRIVE_LAYOUT == kIoctlDiskDeleteDriveLayout);
static_assert(IOCTL_DISK_UPDATE_PROPERTIES == kIoctlDiskUpdateProperties);
static_assert(IOCTL_STORAGE_GET_DEVICE_NUMBER == kIoctlStorageGetDeviceNumber);
static_assert(sizeof(DISK_GEOMETRY) == kGeometrySize);
static_assert(sizeof(PARTITION_INFORMATION) == kPartitionEntrySize);
static_assert(offsetof(DRIVE_LAYOUT_INFORMATION, PartitionEntry) == kLayoutHeaderSize);
static_assert(sizeof(STORAGE_DEVICE_NUMBER) == 12 && FILE_DEVICE_DISK == kFileDeviceDisk);
static_assert(DRIVE_REMOVABLE == kDriveRemovable);
static_assert(DBT_DEVICEARRIVAL == kDbtDeviceArrival);
static_assert(DBT_DEVICEREMOVECOMPLETE == kDbtDeviceRemoveComplete);
static_assert(DBT_DEVTYP_VOLUME == kDbtDevTypVolume);
static_assert(DBT_DEVTYP_DEVICEINTERFACE == kDbtDevTypDeviceInterface);
static_assert(sizeof(DEV_BROADCAST_HDR) == kBroadcastHeaderSize);
// Offset 16 plus the two bytes of the flags gives 18. sizeof would give 20, as the compiler pads
// the structure, and records of 18 bytes would then be refused.
static_assert(offsetof(DEV_BROADCAST_VOLUME, dbcv_flags) + 2 == kBroadcastVolumeSize);
static_assert(offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) == kBroadcastInterfaceMinSize);
static_assert(ERROR_SEM_TIMEOUT == kWinErrSemTimeout && ERROR_TIMEOUT == kWinErrTimeout);
static_assert(ERROR_GEN_FAILURE == kWinErrGenFailure && ERROR_ACCESS_DENIED == kWinErrAccessDenied);
static_assert(ERROR_DEVICE_NOT_CONNECTED == kWinErrDeviceNotConnected);
static_assert(ERROR_BUSY == kWinErrBusy);
static_assert(ERROR_NO_MEDIA_IN_DRIVE == kWinErrNoMediaInDrive);

namespace {

GUID ToGuid(const RkWinGuid& g) {
    GUID out{};
    out.Data1 = g.data1;
    out.Data2 = g.data2;
    out.Data3 = g.data3;
    for (std::size_t i = 0; i < 8; ++i) {
        out.Data4[i] = g.data4[i];
    }
    return out;
}

HANDLE H(RkWinHandle handle) {
    return reinterpret_cast<HANDLE>(handle);
}

RkWinHandle N(HANDLE handle) {
    return reinterpret_cast<RkWinHandle>(handle);
}

HKEY RootKey(RkWinRegRoot root) {
    return root == RkWinRegRoot::kLocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

REGSAM ViewFlag(RkWinRegView view) {
    return view == RkWinRegView::k64 ? KEY_WOW64_64KEY : 0;
}

// Read this straight after the failed call, before another call can replace the value. A failure
// that left 0 becomes ERROR_GEN_FAILURE, because 0 means success to the callers.
std::uint32_t LastError() {
    const DWORD error = ::GetLastError();
    return error != 0 ? error : ERROR_GEN_FAILURE;
}

// The window procedure's way back to its watch.
struct WatchState {
    RkWinDeviceMessage onMessage;
    HDEVNOTIFY notify = nullptr;  // ended before the window goes
};

// Runs on the watch's own thread, inside its message loop. Closing goes in steps: WM_CLOSE ends
// the registration and destroys the window, WM_DESTROY posts the quit message, and that ends the
// loop.
LRESULT CALLBACK WatchProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DEVICECHANGE) {
        auto* state = reinterpret_cast<WatchState*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
        // Null for messages that arrive while the window is being created, before Open stores the
        // pointer.
        if (state != nullptr) {
            std::span<const std::uint8_t> bytes;
            if (lParam != 0) {
                const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
                // The record's own size field decides how much is exposed, capped at
                // kRkMaxBroadcastBytes. A record smaller than its header leaves the span empty,
                // which ParseDeviceChange rejects; some events come with no record at all.
                const std::size_t size =
                    std::min<std::size_t>(header->dbch_size, kRkMaxBroadcastBytes);
                if (size >= sizeof(DEV_BROADCAST_HDR)) {
                    bytes = {reinterpret_cast<const std::uint8_t*>(lParam), size};
                }
            }
            state->onMessage(static_cast<std::uint32_t>(wParam), bytes);
        }
        return TRUE;
    }
    if (message == WM_CLOSE) {
        auto* state = reinterpret_cast<WatchState*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
        if (state != nullptr && state->notify != nullptr) {
            ::UnregisterDeviceNotification(state->notify);
            state->notify = nullptr;
        }
        ::DestroyWindow(window);
        return 0;
    }
    if (message == WM_DESTROY) {
        ::PostQuitMessage(0);
        return 0;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

// One hidden window with a thread of its own. A window's messages reach the thread that created
// it, so creation, loop and destruction happen there, while Start and the destructor run on the
// owner's side. onMessage is therefore called on the window's thread.
class CRkWinWatch final : public IRkWinWatch {
public:
    explicit CRkWinWatch(RkWinDeviceMessage onMessage) { m_state.onMessage = std::move(onMessage); }
    // The close is posted, not done here, because DestroyWindow works on the creating thread
    // alone. The join waits out a callback in progress, after which m_state can go; destroying the
    // watch from within its own callback would make the thread wait for itself.
    ~CRkWinWatch() override {
        if (m_window != nullptr) {
            ::PostMessageW(m_window, WM_CLOSE, 0, 0);
        }
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    CRkWinWatch(const CRkWinWatch&) = delete;
    CRkWinWatch& operator=(const CRkWinWatch&) = delete;

    // Starts the window's thread; 0 once the window is there and registered.
    std::uint32_t Start() {
        std::mutex mutex;
        std::condition_variable ready;
        bool done = false;
        std::uint32_t error = 0;
        m_thread = std::thread([&] {
            HWND window = nullptr;
            HDEVNOTIFY notify = nullptr;
            std::uint32_t startError = Open(window, notify);
            {
                // Told under the lock: once it is released, Start may return and its locals
                // (this mutex and condition) are gone.
                const std::lock_guard lock(mutex);
                // Written before Start returns, so the destructor sees the window without a lock
                // of its own. After a failed start it is null and the destructor just joins the
                // ended thread.
                m_window = window;
                error = startError;
                done = true;
                ready.notify_one();
            }
            if (startError != 0) {
                return;
            }
            // Set on the thread that handles WM_CLOSE and before its loop begins; a close posted
            // early waits in the queue until then.
            m_state.notify = notify;
            MSG msg;
            // GetMessageW gives 0 for the quit message and -1 for an error; both end the loop.
            while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
                ::DispatchMessageW(&msg);
            }
        });
        std::unique_lock lock(mutex);
        ready.wait(lock, [&] { return done; });
        return error;
    }

private:
    // Has to run on the thread that runs the loop. On failure `window` is null and the result is
    // not 0.
    std::uint32_t Open(HWND& window, HDEVNOTIFY& notify) {
        static const wchar_t* kClass = L"RkUpdaterDeviceWatch";
        WNDCLASSEXW cls{};
        cls.cbSize = sizeof(cls);
        cls.lpfnWndProc = &WatchProc;
        cls.hInstance = ::GetModuleHandleW(nullptr);
        cls.lpszClassName = kClass;
        // The class belongs to the process, so a later watch finds it registered and uses it.
        if (::RegisterClassExW(&cls) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
            return LastError();
        }
        ::SetLastError(0);
        // A top-level window that is never shown, not a message-only one: the system tells a
        // drive letter's arrival and removal (DBT_DEVTYP_VOLUME, once the letter is there) by
        // broadcast, which reaches top-level windows only. An interface's arrival comes
        // earlier, before the letter is assigned. A session without a desktop to make one on
        // (Wine without a display) still gets the interfaces' arrivals in a message-only one.
        window = ::CreateWindowExW(WS_EX_TOOLWINDOW, kClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                                   nullptr, cls.hInstance, nullptr);
        if (window == nullptr) {
            window = ::CreateWindowExW(0, kClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                       cls.hInstance, nullptr);
        }
        if (window == nullptr) {
            return LastError();
        }
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&m_state));
        DEV_BROADCAST_DEVICEINTERFACE_W filter{};
        filter.dbcc_size = sizeof(filter);
        filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        // With all interface classes asked for, the filter's class GUID is ignored and may stay
        // zero; ParseDeviceChange picks the classes afterwards.
        notify = ::RegisterDeviceNotificationW(
            window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE | DEVICE_NOTIFY_ALL_INTERFACE_CLASSES);
        if (notify == nullptr) {
            // Taken before DestroyWindow, which may change the last error.
            const std::uint32_t error = LastError();
            ::DestroyWindow(window);
            window = nullptr;
            return error;
        }
        return 0;
    }

    WatchState m_state;
    HWND m_window = nullptr;
    std::thread m_thread;
};

// The shell's question before AutoPlay starts on a drive: S_FALSE refuses it. The object is
// owned by its registration, not by its reference count: the registration takes it out of the
// table and cuts off every outside reference before it goes. (COM interfaces have no virtual
// destructor by design: nobody deletes through them.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class CRkCancelAutoplay final : public IQueryCancelAutoPlay {
public:
    explicit CRkCancelAutoplay(std::function<bool(std::wstring_view)> refuse)
        : m_refuse(std::move(refuse)) {}
    virtual ~CRkCancelAutoplay() = default;
    CRkCancelAutoplay(const CRkCancelAutoplay&) = delete;
    CRkCancelAutoplay& operator=(const CRkCancelAutoplay&) = delete;

    // Two interfaces are offered, and a successful answer adds a reference the caller must
    // release. Other ids get E_NOINTERFACE and a null pointer, as COM requires.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) {
            return E_POINTER;
        }
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IQueryCancelAutoPlay)) {
            *out = static_cast<IQueryCancelAutoPlay*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override {
        // Atomic, since in the multithreaded apartment calls may come in on several threads at
        // once; m_refuse has to bear that as well.
        return static_cast<ULONG>(::InterlockedIncrement(&m_refs));
    }
    ULONG STDMETHODCALLTYPE Release() override {
        return static_cast<ULONG>(::InterlockedDecrement(&m_refs));
    }
    HRESULT STDMETHODCALLTYPE AllowAutoPlay(LPCWSTR path, DWORD, LPCWSTR, DWORD) override {
        // A null path allows AutoPlay without asking m_refuse, which takes a string view and could
        // not be given null.
        return path != nullptr && m_refuse(path) ? S_FALSE : S_OK;
    }

private:
    LONG m_refs = 1;
    std::function<bool(std::wstring_view)> m_refuse;
};
#pragma GCC diagnostic pop

// Keeps one CRkCancelAutoplay in the running object table, where the shell looks for it by class
// id, for as long as this object lives.
class CRkAutoplayRegistration final : public IRkWinWatch {
public:
    explicit CRkAutoplayRegistration(std::function<bool(std::wstring_view)> refuse)
        : m_object(std::move(refuse)) {}
    // Undone in reverse: out of the table first, so no new caller finds the object, then outside
    // connections are cut, and COM is closed last because the steps before need it. COM counts its
    // starts per thread, so this belongs on the thread that called Register.
    ~CRkAutoplayRegistration() override {
        if (m_registered) {
            IRunningObjectTable* table = nullptr;
            if (SUCCEEDED(::GetRunningObjectTable(0, &table))) {
                table->Revoke(m_cookie);
                table->Release();
            }
        }
        ::CoDisconnectObject(&m_object, 0);
        if (m_comStarted) {
            ::CoUninitialize();
        }
    }
    CRkAutoplayRegistration(const CRkAutoplayRegistration&) = delete;
    CRkAutoplayRegistration& operator=(const CRkAutoplayRegistration&) = delete;

    HRESULT Register(const GUID& classId) {
        const HRESULT started = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        // Starting fails where the thread already runs COM in another mode. COM is usable then,
        // but that start is not this object's to undo, so CoUninitialize is skipped. An early
        // return further down leaves the flag set for the destructor.
        m_comStarted = SUCCEEDED(started);
        IMoniker* moniker = nullptr;
        HRESULT result = ::CreateClassMoniker(classId, &moniker);
        if (FAILED(result)) {
            return result;
        }
        IRunningObjectTable* table = nullptr;
        result = ::GetRunningObjectTable(0, &table);
        if (SUCCEEDED(result)) {
            // The keep-alive flag makes the table hold a real reference, so the entry stays until
            // Revoke is called with m_cookie.
            result =
                table->Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, &m_object, moniker, &m_cookie);
            m_registered = SUCCEEDED(result);
            table->Release();
        }
        moniker->Release();
        return result;
    }

private:
    CRkCancelAutoplay m_object;
    DWORD m_cookie = 0;
    bool m_registered = false;
    bool m_comStarted = false;
};

class CRkRealWinSys final : public IRkWinSys {
public:
    // Sharing is read and write in all modes, as other programs may hold the device open. kQuery
    // asks for no access, which is enough for control codes that need none and can work where read
    // and write would be refused.
    std::uint32_t OpenDevice(const std::wstring& path, RkWinOpen mode,
                             RkWinHandle& handle) override {
        const DWORD access = mode == RkWinOpen::kQuery ? 0 : GENERIC_READ | GENERIC_WRITE;
        // WriteWithin and WinUSB need a handle opened for overlapped work; ReadAt, WriteAt and
        // IoControl wait for the call to end and expect one without the flag.
        const DWORD flags = mode == RkWinOpen::kOverlapped ? FILE_FLAG_OVERLAPPED : 0;
        HANDLE h = ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, flags, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            handle = kRkWinInvalidHandle;
            return LastError();
        }
        handle = N(h);
        return 0;
    }

    void CloseHandle(RkWinHandle handle) override { ::CloseHandle(H(handle)); }

    // `returned` is set on failure too, so a caller can see how much a partly successful call
    // delivered. The system's input parameter is not const, hence the cast.
    std::uint32_t IoControl(RkWinHandle handle, std::uint32_t code,
                            std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                            std::uint32_t& returned) override {
        DWORD got = 0;
        const BOOL ok = ::DeviceIoControl(
            H(handle), code, in.empty() ? nullptr : const_cast<std::uint8_t*>(in.data()),
            static_cast<DWORD>(in.size()), out.empty() ? nullptr : out.data(),
            static_cast<DWORD>(out.size()), &got, nullptr);
        returned = got;
        return ok ? 0 : LastError();
    }

    // The position travels in the call, so the handle's file pointer need not be set first. On a
    // handle without the overlapped flag the call still waits for the end.
    std::uint32_t ReadAt(RkWinHandle handle, std::uint64_t offset, std::span<std::uint8_t> data,
                         std::uint32_t& done) override {
        OVERLAPPED at{};
        // The 64-bit offset goes in as two halves: 0x100000200 becomes Offset 0x200 and OffsetHigh
        // 1.
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD got = 0;
        const BOOL ok =
            ::ReadFile(H(handle), data.data(), static_cast<DWORD>(data.size()), &got, &at);
        done = got;
        return ok ? 0 : LastError();
    }

    std::uint32_t WriteAt(RkWinHandle handle, std::uint64_t offset,
                          std::span<const std::uint8_t> data, std::uint32_t& done) override {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD got = 0;
        const BOOL ok =
            ::WriteFile(H(handle), data.data(), static_cast<DWORD>(data.size()), &got, &at);
        done = got;
        return ok ? 0 : LastError();
    }

    // A write that gives up after timeoutMs. It starts the write, waits on an event and cancels if
    // the event stays unsignalled. A pending write uses `io` on this stack and the caller's
    // `data`, so the function returns only after the system has let go of both, and a slow cancel
    // can take it past the limit.
    std::uint32_t WriteWithin(RkWinHandle handle, std::span<const std::uint8_t> data,
                              std::uint32_t timeoutMs, std::uint32_t& done) override {
        done = 0;
        OVERLAPPED io{};
        // Manual reset, as both the wait and GetOverlappedResult look at it; an event that reset
        // itself could leave the second one waiting.
        io.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (io.hEvent == nullptr) {
            return LastError();
        }
        DWORD got = 0;
        bool timedOut = false;
        // Success at once skips the wait; the count is still fetched through `io`, since none is
        // asked for here. ERROR_IO_PENDING means started, and with other errors nothing is in
        // flight.
        if (!::WriteFile(H(handle), data.data(), static_cast<DWORD>(data.size()), nullptr, &io)) {
            const DWORD error = ::GetLastError();
            if (error != ERROR_IO_PENDING) {
                ::CloseHandle(io.hEvent);
                return error != 0 ? error : ERROR_GEN_FAILURE;
            }
            if (::WaitForSingleObject(io.hEvent, timeoutMs) != WAIT_OBJECT_0) {
                ::CancelIo(H(handle));
                timedOut = true;
            }
        }
        // A cancelled write is still collected before `io` goes.
        const BOOL finished = ::GetOverlappedResult(H(handle), &io, &got, TRUE);
        // The last error is read before CloseHandle can change it. A timeout is reported even if
        // the write got through just as it was cancelled; `done` then tells what went out.
        const std::uint32_t error = timedOut ? ERROR_TIMEOUT : finished ? 0 : LastError();
        ::CloseHandle(io.hEvent);
        done = got;
        return error;
    }

    void Pause(std::uint32_t ms) override { ::Sleep(ms); }

    std::uint32_t LogicalDrives() override { return ::GetLogicalDrives(); }

    std::uint32_t DriveType(char letter) override {
        const wchar_t root[] = {static_cast<wchar_t>(letter), L':', L'\\', 0};
        return ::GetDriveTypeW(root);
    }

    std::uint32_t VolumeNameOf(const std::wstring& mountPoint, std::wstring& name) override {
        wchar_t buffer[MAX_PATH] = {};
        if (!::GetVolumeNameForVolumeMountPointW(mountPoint.c_str(), buffer, MAX_PATH)) {
            return LastError();
        }
        name = buffer;
        return 0;
    }

    // Three system calls fill the facts in turn, so a failure in a later one leaves the earlier
    // fields already written. Use them when the result is 0.
    std::uint32_t VolumeFacts(char letter, RkWinVolumeFacts& facts) override {
        const wchar_t root[] = {static_cast<wchar_t>(letter), L':', L'\\', 0};
        wchar_t label[MAX_PATH + 1] = {};
        wchar_t fs[MAX_PATH + 1] = {};
        if (!::GetVolumeInformationW(root, label, MAX_PATH + 1, nullptr, nullptr, nullptr, fs,
                                     MAX_PATH + 1)) {
            return LastError();
        }
        facts.label = label;
        facts.fileSystem = fs;
        DWORD spc = 0, bps = 0, freeC = 0, totalC = 0;
        if (!::GetDiskFreeSpaceW(root, &spc, &bps, &freeC, &totalC)) {
            return LastError();
        }
        facts.sectorsPerCluster = spc;
        facts.bytesPerSector = bps;
        facts.freeClusters = freeC;
        facts.totalClusters = totalC;
        ULARGE_INTEGER avail{}, total{}, free{};
        if (!::GetDiskFreeSpaceExW(root, &avail, &total, &free)) {
            return LastError();
        }
        facts.totalBytes = total.QuadPart;
        facts.freeBytes = avail.QuadPart;
        return 0;
    }

    // Lists the present devices of one interface class, with the path and the device node that
    // ParentOf and InstanceIdOf take. A device whose details cannot be read is left out, and the
    // list stops at kRkMaxInterfaces; neither is reported as an error.
    std::uint32_t ListInterfaces(const RkWinGuid& interfaceClass,
                                 std::vector<RkWinInterface>& interfaces) override {
        interfaces.clear();
        const GUID cls = ToGuid(interfaceClass);
        HDEVINFO set =
            ::SetupDiGetClassDevsW(&cls, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        if (set == INVALID_HANDLE_VALUE) {
            return LastError();
        }
        for (DWORD index = 0; interfaces.size() < kRkMaxInterfaces; ++index) {
            SP_DEVICE_INTERFACE_DATA data{};
            data.cbSize = sizeof(data);
            if (!::SetupDiEnumDeviceInterfaces(set, nullptr, &cls, index, &data)) {
                break;  // ERROR_NO_MORE_ITEMS, or a list the system cannot go on with
            }
            // The first detail call passes no buffer and is expected to fail; it is made for the
            // size in `needed`.
            DWORD needed = 0;
            ::SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &needed, nullptr);
            // Too small for the fixed part, as when the size call set nothing, or beyond 4096
            // bytes: the entry is skipped.
            if (needed < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) || needed > 4096) {
                continue;
            }
            std::vector<std::uint8_t> buffer(needed);
            auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
            // The size of the fixed structure, which tells the system its layout, and not the size
            // of the buffer.
            detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
            SP_DEVINFO_DATA info{};
            info.cbSize = sizeof(info);
            if (!::SetupDiGetDeviceInterfaceDetailW(set, &data, detail, needed, nullptr, &info)) {
                continue;
            }
            interfaces.push_back({detail->DevicePath, static_cast<std::uint32_t>(info.DevInst)});
        }
        ::SetupDiDestroyDeviceInfoList(set);
        return 0;
    }

    std::uint32_t ParentOf(std::uint32_t devInst, std::uint32_t& parent) override {
        DEVINST up = 0;
        const CONFIGRET ret = ::CM_Get_Parent(&up, devInst, 0);
        // Configuration manager results are not Win32 error numbers, so a failure is told as
        // ERROR_NOT_FOUND whatever its cause; `parent` keeps its value.
        if (ret != CR_SUCCESS) {
            return ERROR_NOT_FOUND;
        }
        parent = up;
        return 0;
    }

    std::uint32_t InstanceIdOf(std::uint32_t devInst, std::wstring& id) override {
        wchar_t buffer[MAX_DEVICE_ID_LEN + 1] = {};
        // The length passed leaves out the last element, which stays zero and so ends the text
        // even if the call fills the rest.
        if (::CM_Get_Device_IDW(devInst, buffer, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS) {
            return ERROR_NOT_FOUND;
        }
        id = buffer;
        return 0;
    }

    std::uint32_t HidCaps(RkWinHandle handle, RkWinHidCaps& caps) override {
        PHIDP_PREPARSED_DATA parsed = nullptr;
        if (!::HidD_GetPreparsedData(H(handle), &parsed)) {
            return LastError();
        }
        HIDP_CAPS got{};
        const NTSTATUS status = ::HidP_GetCaps(parsed, &got);
        ::HidD_FreePreparsedData(parsed);
        if (status != HIDP_STATUS_SUCCESS) {
            return ERROR_INVALID_DATA;
        }
        caps.usagePage = got.UsagePage;
        caps.usage = got.Usage;
        // The report lengths include the byte for the report id.
        caps.inputReportLength = got.InputReportByteLength;
        caps.outputReportLength = got.OutputReportByteLength;
        return 0;
    }

    // `device` has to be open in the overlapped mode and must stay open while `usb` is used;
    // WinUsbFree releases the interface handle and leaves the device handle to be closed by its
    // owner.
    std::uint32_t WinUsbOpen(RkWinHandle device, RkWinHandle& usb) override {
        WINUSB_INTERFACE_HANDLE h = nullptr;
        if (!::WinUsb_Initialize(H(device), &h)) {
            return LastError();
        }
        usb = reinterpret_cast<RkWinHandle>(h);
        return 0;
    }

    void WinUsbFree(RkWinHandle usb) override {
        ::WinUsb_Free(reinterpret_cast<WINUSB_INTERFACE_HANDLE>(usb));
    }

    // Reads the interface's first alternate setting. Endpoint 0 is not in the list, as the
    // descriptor does not count it. If a query fails midway, the pipes found before stay in the
    // list next to the error.
    std::uint32_t WinUsbPipes(RkWinHandle usb, std::vector<RkWinUsbPipe>& pipes) override {
        pipes.clear();
        auto* h = reinterpret_cast<WINUSB_INTERFACE_HANDLE>(usb);
        USB_INTERFACE_DESCRIPTOR setting{};
        if (!::WinUsb_QueryInterfaceSettings(h, 0, &setting)) {
            return LastError();
        }
        for (UCHAR i = 0; i < setting.bNumEndpoints; ++i) {
            WINUSB_PIPE_INFORMATION pipe{};
            if (!::WinUsb_QueryPipe(h, 0, i, &pipe)) {
                return LastError();
            }
            pipes.push_back(
                {static_cast<std::uint8_t>(pipe.PipeType), pipe.PipeId, pipe.MaximumPacketSize});
        }
        return 0;
    }

    // WinUSB keeps the limit per pipe, so it applies to later transfers on that pipe; 0 means no
    // limit.
    std::uint32_t WinUsbSetTimeout(RkWinHandle usb, std::uint8_t pipe,
                                   std::uint32_t timeoutMs) override {
        ULONG value = timeoutMs;
        return ::WinUsb_SetPipePolicy(reinterpret_cast<WINUSB_INTERFACE_HANDLE>(usb), pipe,
                                      PIPE_TRANSFER_TIMEOUT, sizeof(value), &value)
                   ? 0
                   : LastError();
    }

    std::uint32_t WinUsbWrite(RkWinHandle usb, std::uint8_t pipe,
                              std::span<const std::uint8_t> data, std::uint32_t& done) override {
        ULONG got = 0;
        // With no OVERLAPPED the call waits for the transfer or for the pipe's timeout. `done` is
        // set either way, for a transfer cut short.
        const BOOL ok = ::WinUsb_WritePipe(reinterpret_cast<WINUSB_INTERFACE_HANDLE>(usb), pipe,
                                           const_cast<std::uint8_t*>(data.data()),
                                           static_cast<ULONG>(data.size()), &got, nullptr);
        done = got;
        return ok ? 0 : LastError();
    }

    std::uint32_t WinUsbResetPipe(RkWinHandle usb, std::uint8_t pipe) override {
        return ::WinUsb_ResetPipe(reinterpret_cast<WINUSB_INTERFACE_HANDLE>(usb), pipe)
                   ? 0
                   : LastError();
    }

    std::unique_ptr<IRkWinWatch> WatchDeviceMessages(RkWinDeviceMessage onMessage,
                                                     std::uint32_t& error) override {
        auto watch = std::make_unique<CRkWinWatch>(std::move(onMessage));
        error = watch->Start();
        if (error != 0) {
            return nullptr;
        }
        return watch;
    }

    bool MtpUsable() override { return WpdUsable(); }
    std::uint32_t MtpList(std::vector<std::wstring>& ids) override {
        return WpdList(ids, kRkMaxMtpDevices);
    }
    std::uint32_t MtpManufacturer(const std::wstring& id, std::wstring& manufacturer) override {
        return WpdManufacturer(id, manufacturer, kRkMaxManufacturerChars);
    }
    std::uint32_t MtpOpen(const std::wstring& id,
                          std::unique_ptr<IRkWinMtpSession>& session) override {
        return WpdOpen(id, session);
    }

    std::unique_ptr<IRkWinWatch> RegisterAutoplayCanceller(
        const RkWinGuid& classId, std::function<bool(std::wstring_view path)> refuse,
        std::uint32_t& error) override {
        auto registration = std::make_unique<CRkAutoplayRegistration>(std::move(refuse));
        const HRESULT result = registration->Register(ToGuid(classId));
        // An HRESULT, not a Win32 number. A failed one has its top bit set, so it cannot be
        // mistaken for 0.
        error = SUCCEEDED(result) ? 0 : static_cast<std::uint32_t>(result);
        if (error != 0) {
            return nullptr;
        }
        return registration;
    }

    void OsVersion(std::uint32_t& major, std::uint32_t& minor) override {
        major = 0;
        minor = 0;
        using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
        HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
        // RtlGetVersion gives the real version, while GetVersionEx can report an older one to a
        // program whose manifest does not name the running system. ntdll is loaded in each
        // process, so its handle needs no freeing. If the function is not found or fails, the
        // version stays 0.0.
        auto fn = ntdll != nullptr ? reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(
                                         ::GetProcAddress(ntdll, "RtlGetVersion")))
                                   : nullptr;
        OSVERSIONINFOW info{};
        info.dwOSVersionInfoSize = sizeof(info);
        if (fn != nullptr && fn(&info) == 0) {
            major = info.dwMajorVersion;
            minor = info.dwMinorVersion;
        }
    }

    bool IsAdministrator() override {
        SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
        PSID admins = nullptr;
        // Builds S-1-5-32-544, the built-in Administrators group, which has the same value
        // whatever the group is called in the system's language.
        if (!::AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID,
                                        DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &admins)) {
            return false;
        }
        BOOL member = FALSE;
        // Counts the group if it is enabled in the caller's token. An administrator running
        // without elevation has it marked deny-only and gets false, as does a failed check.
        if (!::CheckTokenMembership(nullptr, admins, &member)) {
            member = FALSE;
        }
        ::FreeSid(admins);
        return member != FALSE;
    }

    std::uint32_t SystemMessage(std::uint32_t code, std::uint16_t langId,
                                std::wstring& text) override {
        // A buffer of our own bounds the text; a longer one fails (insufficient buffer) and
        // the caller falls back to the number.
        wchar_t buffer[kRkMaxSystemMessage];
        // Inserts are ignored because a message may hold %1 and the like, for which no arguments
        // are passed. A line break at the end of the message stays in the text.
        const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                         nullptr, code, langId, buffer,
                                         static_cast<DWORD>(kRkMaxSystemMessage), nullptr);
        if (n == 0) {
            text.clear();
            const DWORD error = ::GetLastError();
            return error != 0 ? error : ERROR_MR_MID_NOT_FOUND;
        }
        text.assign(buffer, n);
        return 0;
    }

    bool RegKeyExists(RkWinRegRoot root, RkWinRegView view, const std::wstring& key) override {
        HKEY h = nullptr;
        if (::RegOpenKeyExW(RootKey(root), key.c_str(), 0, KEY_QUERY_VALUE | ViewFlag(view), &h) !=
            ERROR_SUCCESS) {
            return false;
        }
        ::RegCloseKey(h);
        return true;
    }

    std::uint32_t RegReadBinary(RkWinRegRoot root, RkWinRegView view, const std::wstring& key,
                                const std::wstring& value,
                                std::vector<std::uint8_t>& data) override {
        // Room for 64 bytes; a longer value fails and clears `data`. On success the array shrinks
        // to the size stored, so a 12-byte value leaves 12 bytes.
        data.assign(64, 0);
        DWORD size = static_cast<DWORD>(data.size());
        const LSTATUS status =
            ::RegGetValueW(RootKey(root), key.c_str(), value.c_str(),
                           RRF_RT_REG_BINARY | ViewFlag(view), nullptr, data.data(), &size);
        if (status != ERROR_SUCCESS) {
            data.clear();
            return static_cast<std::uint32_t>(status);
        }
        data.resize(size);
        return 0;
    }

    std::uint32_t RegReadDword(RkWinRegRoot root, RkWinRegView view, const std::wstring& key,
                               const std::wstring& value, std::uint32_t& data) override {
        DWORD got = 0;
        DWORD size = sizeof(got);
        const LSTATUS status =
            ::RegGetValueW(RootKey(root), key.c_str(), value.c_str(),
                           RRF_RT_REG_DWORD | ViewFlag(view), nullptr, &got, &size);
        // `data` keeps the caller's value when the entry is absent or of another type, so a
        // default can be put there beforehand.
        if (status != ERROR_SUCCESS) {
            return static_cast<std::uint32_t>(status);
        }
        data = got;
        return 0;
    }

    std::uint32_t RegWriteDword(RkWinRegRoot root, RkWinRegView view, const std::wstring& key,
                                const std::wstring& value, std::uint32_t data,
                                bool create) override {
        const DWORD v = data;
        return Write(root, view, key, value, REG_DWORD, &v, sizeof(v), create);
    }

    std::uint32_t RegWriteText(RkWinRegRoot root, RkWinRegView view, const std::wstring& key,
                               const std::wstring& value, const std::wstring& data,
                               bool create) override {
        // The size is in bytes and takes in the closing zero: two characters give (2 + 1) * 2 = 6.
        return Write(root, view, key, value, REG_SZ, data.c_str(),
                     static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)), create);
    }

    std::uint32_t CopyOemInf(const std::wstring& infPath,
                             const std::wstring& sourceFolder) override {
        // With no overwriting allowed, an INF the system already holds fails with
        // ERROR_FILE_EXISTS, which the caller has to tell from a refusal. The folder is passed as
        // the place of the package's other files.
        if (!::SetupCopyOEMInfW(infPath.c_str(), sourceFolder.c_str(), SPOST_PATH,
                                SP_COPY_NOOVERWRITE, nullptr, 0, nullptr, nullptr)) {
            return LastError();
        }
        return 0;
    }

    // Lists the .inf files in the system's INF folder with their sizes, up to kRkMaxStagedInfs. If
    // the listing breaks off, the paths found so far stay beside the error.
    std::uint32_t ListStagedInfs(std::vector<RkWinStagedFile>& paths) override {
        paths.clear();
        wchar_t windows[MAX_PATH];
        const UINT length = ::GetWindowsDirectoryW(windows, MAX_PATH);
        if (length == 0) {
            return LastError();
        }
        if (length >= MAX_PATH) {
            return ERROR_INSUFFICIENT_BUFFER;
        }
        const std::wstring folder = std::wstring(windows, length) + L"\\INF\\";
        WIN32_FIND_DATAW found{};
        HANDLE find = ::FindFirstFileW((folder + L"*.inf").c_str(), &found);
        if (find == INVALID_HANDLE_VALUE) {
            const std::uint32_t error = LastError();
            return error == ERROR_FILE_NOT_FOUND ? 0 : error;
        }
        std::uint32_t error = 0;
        do {
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                paths.push_back({folder + found.cFileName,
                                 (std::uint64_t{found.nFileSizeHigh} << 32) | found.nFileSizeLow});
            }
        } while (paths.size() < kRkMaxStagedInfs && ::FindNextFileW(find, &found));
        // Below the cap the loop ended because FindNextFileW failed, so the last error is its own.
        // At the cap it was not called again and the last error says nothing.
        if (paths.size() < kRkMaxStagedInfs && ::GetLastError() != ERROR_NO_MORE_FILES) {
            error = LastError();
        }
        ::FindClose(find);
        return error;
    }

private:
    // Common part of the two registry writers. With `create` a missing key is made, its parents
    // included; without it the write fails with the system's not-found error and adds nothing. The
    // key is opened for setting values alone, so less access is needed.
    static std::uint32_t Write(RkWinRegRoot root, RkWinRegView view, const std::wstring& key,
                               const std::wstring& value, DWORD type, const void* data, DWORD size,
                               bool create) {
        HKEY h = nullptr;
        LSTATUS status =
            create ? ::RegCreateKeyExW(RootKey(root), key.c_str(), 0, nullptr, 0,
                                       KEY_SET_VALUE | ViewFlag(view), nullptr, &h, nullptr)
                   : ::RegOpenKeyExW(RootKey(root), key.c_str(), 0, KEY_SET_VALUE | ViewFlag(view),
                                     &h);
        if (status != ERROR_SUCCESS) {
            return static_cast<std::uint32_t>(status);
        }
        status = ::RegSetValueExW(h, value.c_str(), 0, type, static_cast<const BYTE*>(data), size);
        ::RegCloseKey(h);
        return static_cast<std::uint32_t>(status);
    }
};

}  // namespace

std::unique_ptr<IRkWinSys> MakeWinSys() {
    return std::make_unique<CRkRealWinSys>();
}

// Two passes: the first asks for the length, the second fills the string. Empty text returns early
// because the system treats a length of 0 as an error. Bytes that are no valid UTF-8 turn into the
// replacement character, as the flags are 0, and a failed conversion gives an empty string.
std::wstring Widen(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    const int n =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) {
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                              n);
    }
    return out;
}

// The reverse of Widen, in the same two passes. The length can grow: a wide character takes up to
// three bytes, and a surrogate pair four.
std::string Narrow(std::wstring_view text) {
    if (text.empty()) {
        return {};
    }
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                        nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) {
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                              nullptr, nullptr);
    }
    return out;
}

std::string GuidText(const RkWinGuid& g) {
    // Two braces, 32 digits and four hyphens make 38 characters, so with the closing zero 39 of
    // the 40 are used.
    char text[40];
    std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(g.data1), g.data2, g.data3, g.data4[0], g.data4[1],
                  g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
    return text;
}

}  // namespace rk::winhost
