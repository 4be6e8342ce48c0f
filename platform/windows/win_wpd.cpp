// The real Windows Portable Devices calls of the system layer. MinGW declares the value and
// collection interfaces (portabledevicetypes.h) but not the device manager, the device or the
// property keys the MTP extension uses: those few are declared here, in the system's own
// method order and with its identifiers.
#include "platform/windows/win_wpd.h"

// clang-format off
#include <windows.h>
#include <winioctl.h>
#include <objbase.h>
#include <propidl.h>
#include <portabledevicetypes.h>
// clang-format on

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace rk::winhost {

namespace {

constexpr GUID kClsidPortableDeviceManager = {
    0x0af10cec, 0x2ecd, 0x4b92, {0x95, 0x81, 0x34, 0xf6, 0xae, 0x06, 0x37, 0xf3}};
constexpr GUID kIidPortableDeviceManager = {
    0xa1567595, 0x4c2f, 0x4574, {0xa6, 0xfa, 0xec, 0xef, 0x91, 0x7b, 0x9a, 0x40}};
constexpr GUID kClsidPortableDeviceFtm = {
    0xf7c0039a, 0x4762, 0x488a, {0xb4, 0xb3, 0x76, 0x0e, 0xf9, 0xa1, 0xba, 0x9b}};
constexpr GUID kIidPortableDevice = {
    0x625e2df8, 0x6392, 0x4cf0, {0x9a, 0xd1, 0x3c, 0xfa, 0x5f, 0x17, 0x77, 0x5c}};
constexpr GUID kClsidValues = {
    0x0c15d503, 0xd017, 0x47ce, {0x90, 0x16, 0x7b, 0x3f, 0x97, 0x87, 0x21, 0xcc}};
constexpr GUID kIidValues = {
    0x6848f6f2, 0x3155, 0x4f86, {0xb6, 0xf5, 0x26, 0x3e, 0xee, 0xab, 0x31, 0x43}};
constexpr GUID kClsidPropVariantCollection = {
    0x08a99e2f, 0x6d6d, 0x4b80, {0xaf, 0x5a, 0xba, 0xf2, 0xbc, 0xbe, 0x4c, 0xb9}};
constexpr GUID kIidPropVariantCollection = {
    0x89b2e422, 0x4f1b, 0x4316, {0xbc, 0xef, 0xa4, 0x4a, 0xfe, 0xa8, 0x3e, 0xb3}};

// The common command keys and the MTP extension's.
constexpr GUID kCommonFmtid = {
    0xF0422A9C, 0x5DC8, 0x4440, {0xB5, 0xBD, 0x5D, 0xF2, 0x88, 0x35, 0x65, 0x8A}};
constexpr GUID kMtpExtFmtid = {
    0x4d545058, 0x1a2e, 0x4106, {0xa3, 0x57, 0x77, 0x1e, 0x08, 0x19, 0xfc, 0x56}};
constexpr GUID kApiOptionsFmtid = {
    0x10E54A3E, 0x052D, 0x4777, {0xA1, 0x3C, 0xDE, 0x76, 0x14, 0xBE, 0x2B, 0xC4}};
constexpr PROPERTYKEY kCommandCategory = {kCommonFmtid, 1001};
constexpr PROPERTYKEY kCommandId = {kCommonFmtid, 1002};
constexpr PROPERTYKEY kCommandHresult = {kCommonFmtid, 1003};
constexpr PROPERTYKEY kIoctlAccess = {kApiOptionsFmtid, 3};
constexpr DWORD kExecuteWithoutDataPhase = 12;
constexpr PROPERTYKEY kOperationCode = {kMtpExtFmtid, 1001};
constexpr PROPERTYKEY kOperationParams = {kMtpExtFmtid, 1002};
constexpr PROPERTYKEY kResponseCode = {kMtpExtFmtid, 1003};
constexpr PROPERTYKEY kResponseParams = {kMtpExtFmtid, 1004};

// COM interfaces have no virtual destructor by design: nobody deletes through them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

struct IRkPortableDeviceManager : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetDevices(LPWSTR* ids, DWORD* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE RefreshDeviceList() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDeviceFriendlyName(LPCWSTR id, WCHAR* name,
                                                            DWORD* chars) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDeviceDescription(LPCWSTR id, WCHAR* text,
                                                           DWORD* chars) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDeviceManufacturer(LPCWSTR id, WCHAR* text,
                                                            DWORD* chars) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDeviceProperty(LPCWSTR id, LPCWSTR name, BYTE* data,
                                                        DWORD* bytes, DWORD* type) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPrivateDevices(LPWSTR* ids, DWORD* count) = 0;
};

struct IRkPortableDevice : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Open(LPCWSTR id, IPortableDeviceValues* clientInfo) = 0;
    virtual HRESULT STDMETHODCALLTYPE SendCommand(DWORD flags, IPortableDeviceValues* parameters,
                                                  IPortableDeviceValues** results) = 0;
    virtual HRESULT STDMETHODCALLTYPE Content(IUnknown** content) = 0;
    virtual HRESULT STDMETHODCALLTYPE Capabilities(IUnknown** capabilities) = 0;
    virtual HRESULT STDMETHODCALLTYPE Cancel() = 0;
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
    virtual HRESULT STDMETHODCALLTYPE Advise(DWORD flags, IUnknown* callback,
                                             IPortableDeviceValues* parameters, LPWSTR* cookie) = 0;
    virtual HRESULT STDMETHODCALLTYPE Unadvise(LPCWSTR cookie) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPnPDeviceID(LPWSTR* id) = 0;
};

#pragma GCC diagnostic pop

// An interface pointer released when it goes.
template <typename T>
class CRkCom {
public:
    CRkCom() = default;
    ~CRkCom() { Reset(); }
    CRkCom(const CRkCom&) = delete;
    CRkCom& operator=(const CRkCom&) = delete;
    T* operator->() const { return m_p; }
    T* Get() const { return m_p; }
    T** Out() {
        Reset();
        return &m_p;
    }
    void** OutVoid() { return reinterpret_cast<void**>(Out()); }
    void Reset() {
        if (m_p != nullptr) {
            m_p->Release();
            m_p = nullptr;
        }
    }

private:
    T* m_p = nullptr;
};

// The calling thread in the multithreaded apartment for a scope. A thread that is in a
// single-threaded apartment already (a window's thread) stays there: the portable-device
// objects live in either kind (the device object is free-threaded).
class CRkMtaScope {
public:
    CRkMtaScope() : m_result(::CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    ~CRkMtaScope() {
        if (SUCCEEDED(m_result)) {
            ::CoUninitialize();
        }
    }
    CRkMtaScope(const CRkMtaScope&) = delete;
    CRkMtaScope& operator=(const CRkMtaScope&) = delete;
    HRESULT Result() const {
        return SUCCEEDED(m_result) || m_result == RPC_E_CHANGED_MODE ? S_OK : m_result;
    }

private:
    HRESULT m_result;
};

// Keeps the multithreaded apartment alive between calls for as long as a session is open: the
// sessions' objects live in it, and an apartment with no thread left in it goes.
class CRkMtaKeeper {
public:
    static CRkMtaKeeper& Instance() {
        static CRkMtaKeeper keeper;
        return keeper;
    }
    void Hold() {
        std::unique_lock lock(m_mutex);
        if (m_holders++ == 0) {
            if (m_thread.joinable()) {
                m_thread.join();
            }
            m_stop = false;
            m_entered = false;
            m_thread = std::thread([this] { Run(); });
            m_cv.wait(lock, [this] { return m_entered; });
        }
    }
    void Release() {
        std::unique_lock lock(m_mutex);
        if (--m_holders == 0) {
            m_stop = true;
            m_cv.notify_all();
        }
    }
    ~CRkMtaKeeper() {
        {
            const std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_cv.notify_all();
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

private:
    CRkMtaKeeper() = default;
    void Run() {
        const CRkMtaScope mta;
        std::unique_lock lock(m_mutex);
        m_entered = true;
        m_cv.notify_all();
        m_cv.wait(lock, [this] { return m_stop; });
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_holders = 0;
    bool m_stop = false;
    bool m_entered = false;
    std::thread m_thread;
};

HRESULT MakeManager(CRkCom<IRkPortableDeviceManager>& manager) {
    return ::CoCreateInstance(kClsidPortableDeviceManager, nullptr, CLSCTX_INPROC_SERVER,
                              kIidPortableDeviceManager, manager.OutVoid());
}

class CRkWpdSession final : public IRkWinMtpSession {
public:
    CRkWpdSession() { CRkMtaKeeper::Instance().Hold(); }
    ~CRkWpdSession() override {
        {
            const CRkMtaScope mta;
            if (SUCCEEDED(mta.Result()) && m_device.Get() != nullptr) {
                m_device->Close();
            }
            m_device.Reset();
        }
        CRkMtaKeeper::Instance().Release();
    }
    CRkWpdSession(const CRkWpdSession&) = delete;
    CRkWpdSession& operator=(const CRkWpdSession&) = delete;

    HRESULT Open(const std::wstring& id) {
        const CRkMtaScope mta;
        if (FAILED(mta.Result())) {
            return mta.Result();
        }
        HRESULT hr = ::CoCreateInstance(kClsidPortableDeviceFtm, nullptr, CLSCTX_INPROC_SERVER,
                                        kIidPortableDevice, m_device.OutVoid());
        CRkCom<IPortableDeviceValues> client;
        if (SUCCEEDED(hr)) {
            hr = ::CoCreateInstance(kClsidValues, nullptr, CLSCTX_INPROC_SERVER, kIidValues,
                                    client.OutVoid());
        }
        if (SUCCEEDED(hr)) {
            hr = m_device->Open(id.c_str(), client.Get());
        }
        if (FAILED(hr)) {
            m_device.Reset();
        }
        return hr;
    }

    std::uint32_t Execute(std::uint16_t code, std::span<const std::uint32_t> params,
                          RkWinMtpAnswer& answer) override {
        answer = {};
        const CRkMtaScope mta;
        HRESULT hr = mta.Result();
        CRkCom<IPortableDeviceValues> command;
        CRkCom<IPortableDevicePropVariantCollection> operands;
        if (SUCCEEDED(hr)) {
            hr = ::CoCreateInstance(kClsidValues, nullptr, CLSCTX_INPROC_SERVER, kIidValues,
                                    command.OutVoid());
        }
        if (SUCCEEDED(hr)) {
            hr = ::CoCreateInstance(kClsidPropVariantCollection, nullptr, CLSCTX_INPROC_SERVER,
                                    kIidPropVariantCollection, operands.OutVoid());
        }
        for (std::size_t i = 0; SUCCEEDED(hr) && i < params.size(); ++i) {
            PROPVARIANT value;
            ::PropVariantInit(&value);
            value.vt = VT_UI4;
            value.ulVal = params[i];
            hr = operands->Add(&value);
        }
        if (SUCCEEDED(hr)) {
            hr = command->SetGuidValue(kCommandCategory, kMtpExtFmtid);
        }
        if (SUCCEEDED(hr)) {
            hr = command->SetUnsignedIntegerValue(kCommandId, kExecuteWithoutDataPhase);
        }
        if (SUCCEEDED(hr)) {
            // The operations change the device's state: the driver wants write access for them.
            hr = command->SetUnsignedIntegerValue(kIoctlAccess,
                                                  FILE_READ_ACCESS | FILE_WRITE_ACCESS);
        }
        if (SUCCEEDED(hr)) {
            hr = command->SetUnsignedIntegerValue(kOperationCode, code);
        }
        if (SUCCEEDED(hr)) {
            hr = command->SetIPortableDevicePropVariantCollectionValue(kOperationParams,
                                                                       operands.Get());
        }
        CRkCom<IPortableDeviceValues> results;
        if (SUCCEEDED(hr)) {
            hr = m_device->SendCommand(0, command.Get(), results.Out());
        }
        HRESULT driver = S_OK;
        if (SUCCEEDED(hr) && SUCCEEDED(results->GetErrorValue(kCommandHresult, &driver))) {
            hr = driver;
        }
        ULONG response = 0;
        if (SUCCEEDED(hr)) {
            hr = results->GetUnsignedIntegerValue(kResponseCode, &response);
        }
        if (FAILED(hr)) {
            return static_cast<std::uint32_t>(hr);
        }
        answer.responseCode = response;
        CRkCom<IPortableDevicePropVariantCollection> returned;
        DWORD count = 0;
        if (SUCCEEDED(results->GetIPortableDevicePropVariantCollectionValue(kResponseParams,
                                                                            returned.Out())) &&
            SUCCEEDED(returned->GetCount(&count))) {
            count = std::min<DWORD>(count, kRkMaxMtpParams);
            for (DWORD i = 0; i < count; ++i) {
                PROPVARIANT value;
                ::PropVariantInit(&value);
                if (SUCCEEDED(returned->GetAt(i, &value)) && value.vt == VT_UI4) {
                    answer.params.push_back(value.ulVal);
                }
                ::PropVariantClear(&value);
            }
        }
        return 0;
    }

private:
    CRkCom<IRkPortableDevice> m_device;
};

}  // namespace

bool WpdUsable() {
    const CRkMtaScope mta;
    CRkCom<IRkPortableDeviceManager> manager;
    return SUCCEEDED(mta.Result()) && SUCCEEDED(MakeManager(manager));
}

std::uint32_t WpdList(std::vector<std::wstring>& ids, std::size_t limit) {
    ids.clear();
    const CRkMtaScope mta;
    CRkCom<IRkPortableDeviceManager> manager;
    HRESULT hr = mta.Result();
    if (SUCCEEDED(hr)) {
        hr = MakeManager(manager);
    }
    DWORD count = 0;
    if (SUCCEEDED(hr)) {
        hr = manager->GetDevices(nullptr, &count);
    }
    if (FAILED(hr)) {
        return static_cast<std::uint32_t>(hr);
    }
    count = std::min<DWORD>(count, static_cast<DWORD>(limit));
    std::vector<LPWSTR> raw(count, nullptr);
    if (count != 0 && FAILED(hr = manager->GetDevices(raw.data(), &count))) {
        return static_cast<std::uint32_t>(hr);
    }
    for (DWORD i = 0; i < count && i < raw.size(); ++i) {
        if (raw[i] != nullptr) {
            ids.emplace_back(raw[i]);
            ::CoTaskMemFree(raw[i]);
        }
    }
    return 0;
}

std::uint32_t WpdManufacturer(const std::wstring& id, std::wstring& manufacturer,
                              std::size_t limit) {
    manufacturer.clear();
    const CRkMtaScope mta;
    CRkCom<IRkPortableDeviceManager> manager;
    HRESULT hr = mta.Result();
    if (SUCCEEDED(hr)) {
        hr = MakeManager(manager);
    }
    DWORD chars = 0;
    if (SUCCEEDED(hr)) {
        hr = manager->GetDeviceManufacturer(id.c_str(), nullptr, &chars);
    }
    if (FAILED(hr)) {
        return static_cast<std::uint32_t>(hr);
    }
    // Room for the whole text, so that the call cannot refuse for want of it; what is kept is
    // at most `limit` characters.
    chars = std::min<DWORD>(chars, 4096);
    std::vector<WCHAR> text(static_cast<std::size_t>(chars) + 1, L'\0');
    if (chars != 0 &&
        FAILED(hr = manager->GetDeviceManufacturer(id.c_str(), text.data(), &chars))) {
        return static_cast<std::uint32_t>(hr);
    }
    text.back() = L'\0';
    manufacturer = text.data();
    if (manufacturer.size() > limit) {
        manufacturer.resize(limit);
    }
    return 0;
}

std::uint32_t WpdOpen(const std::wstring& id, std::unique_ptr<IRkWinMtpSession>& session) {
    auto opened = std::make_unique<CRkWpdSession>();
    const HRESULT hr = opened->Open(id);
    if (FAILED(hr)) {
        return static_cast<std::uint32_t>(hr);
    }
    session = std::move(opened);
    return 0;
}

}  // namespace rk::winhost
