/*
 * Answers the host's system calls from maps and scripted results that a test fills in, and logs
 * many of the requests as text in one shared list. Opening a device hands out a number tied to its
 * path, and later calls turn that number back into the path to find the device's settings.
 * Watches, registrations and portable-device sessions are small objects that refer back to the
 * fake and update its state when destroyed, so the fake must outlive them. Counters of open
 * handles and sessions let a test check that what was opened was also released.
 */
#include "tests/platform/windows/fake_win_sys.h"

#include <cstdio>
#include <filesystem>

#include "platform/windows/win_disk.h"
#include "platform/windows/win_volumes.h"

namespace rktest {

using namespace rk::winhost;

namespace {

// Lower-case digits without prefix or padding, so 0x90018 is logged as "90018". Eight digits and
// the terminator fit easily in the buffer.
std::string Hex(std::uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof(text), "%x", static_cast<unsigned>(v));
    return text;
}

// Lifetime token for a message watch: destroying it clears the stored callback and counts one
// ended watch. Copying is disabled because each copy would count the same end again.
class FakeWatch final : public IRkWinWatch {
public:
    explicit FakeWatch(FakeWinSys& sys) : m_sys(sys) {}
    ~FakeWatch() override {
        m_sys.watch = nullptr;
        ++m_sys.watchesEnded;
    }
    FakeWatch(const FakeWatch&) = delete;
    FakeWatch& operator=(const FakeWatch&) = delete;

private:
    FakeWinSys& m_sys;
};

}  // namespace

// Returns a copy made under the lock, or an empty path for a handle that was never issued or is
// already closed. The mutex is not recursive, so a caller must not hold it here.
std::wstring FakeWinSys::PathOf(RkWinHandle handle) const {
    const std::lock_guard lock(m_mutex);
    const auto it = m_handles.find(handle);
    return it == m_handles.end() ? std::wstring() : it->second;
}

std::uint32_t FakeWinSys::OpenDevice(const std::wstring& path, RkWinOpen mode,
                                     RkWinHandle& handle) {
    // Logged before the lookup, so failed attempts show up in the list too.
    calls.push_back(std::string(mode == RkWinOpen::kQuery ? "query " : "open ") + Narrow(path));
    const auto it = devices.find(path);
    if (it == devices.end()) {
        return kWinErrFileNotFound;
    }
    if (it->second.openError != 0) {
        return it->second.openError;
    }
    const std::lock_guard lock(m_mutex);
    // Numbers only go up from 0x100, so a closed handle's number is not given out again and a
    // stale handle cannot resolve to a newer device.
    handle = m_next++;
    m_handles[handle] = path;
    ++openHandles;
    return 0;
}

void FakeWinSys::CloseHandle(RkWinHandle handle) {
    const std::lock_guard lock(m_mutex);
    // erase returns 0 for an unknown or already closed handle, so a double close does not lower
    // the count twice.
    if (m_handles.erase(handle) != 0) {
        --openHandles;
    }
}

std::uint32_t FakeWinSys::IoControl(RkWinHandle handle, std::uint32_t code,
                                    std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                                    std::uint32_t& returned) {
    const std::wstring path = PathOf(handle);
    returned = 0;
    // The device-number query is answered from the device entry and never logged or passed to
    // onIoControl. Tests therefore do not see it among the recorded control codes.
    if (code == kIoctlStorageGetDeviceNumber) {
        const FakeWinDevice& d = devices[path];
        if (!d.hasDiskNumber) {
            return kWinErrInvalidFunction;
        }
        if (out.size() < 12) {
            return kWinErrInsufficientBuffer;
        }
        // Three 32-bit fields: device type, disk number and partition number, the last fixed at 1.
        // They are written low byte first, so disk 2 puts 02 00 00 00 in bytes 4 to 7.
        const std::uint32_t values[3] = {kFileDeviceDisk, d.diskNumber, 1};
        for (std::size_t v = 0; v < 3; ++v) {
            for (std::size_t i = 0; i < 4; ++i) {
                out[v * 4 + i] = static_cast<std::uint8_t>(values[v] >> (8 * i));
            }
        }
        returned = 12;
        return 0;
    }
    calls.push_back("ioctl " + Hex(code) + " " + Narrow(path));
    // Without a handler every other code is refused as an invalid function, and returned stays 0.
    return onIoControl ? onIoControl(path, code, in, out, returned) : kWinErrInvalidFunction;
}

std::uint32_t FakeWinSys::ReadAt(RkWinHandle handle, std::uint64_t offset,
                                 std::span<std::uint8_t> data, std::uint32_t& done) {
    calls.push_back("read " + std::to_string(offset) + " " + std::to_string(data.size()) + " " +
                    Narrow(PathOf(handle)));
    // Reports a full read but leaves the buffer as the caller passed it.
    done = static_cast<std::uint32_t>(data.size());
    return 0;
}

std::uint32_t FakeWinSys::WriteAt(RkWinHandle handle, std::uint64_t offset,
                                  std::span<const std::uint8_t> data, std::uint32_t& done) {
    calls.push_back("write " + std::to_string(offset) + " " + std::to_string(data.size()) + " " +
                    Narrow(PathOf(handle)));
    done = static_cast<std::uint32_t>(data.size());
    return 0;
}

std::uint32_t FakeWinSys::WriteWithin(RkWinHandle handle, std::span<const std::uint8_t> data,
                                      std::uint32_t timeoutMs, std::uint32_t& done) {
    calls.push_back("writewithin " + std::to_string(data.size()) + " " + std::to_string(timeoutMs) +
                    " " + Narrow(PathOf(handle)));
    std::uint32_t result = 0;
    // Each call uses up one scripted result, and an empty queue means success. With {5} queued,
    // the first write returns 5 with done at 0, and the next one succeeds with the full size.
    if (!writeWithinResults.empty()) {
        result = writeWithinResults.front();
        writeWithinResults.pop_front();
    }
    done = result == 0 ? static_cast<std::uint32_t>(data.size()) : 0;
    return result;
}

// Only logs the wait, so retry delays cost a test no real time.
void FakeWinSys::Pause(std::uint32_t ms) {
    calls.push_back("pause " + std::to_string(ms));
}

std::uint32_t FakeWinSys::DriveType(char letter) {
    const auto it = driveTypes.find(letter);
    return it == driveTypes.end() ? 1 : it->second;  // 1: no root directory
}

std::uint32_t FakeWinSys::VolumeNameOf(const std::wstring&, std::wstring&) {
    return kWinErrFileNotFound;
}

std::uint32_t FakeWinSys::VolumeFacts(char letter, RkWinVolumeFacts& facts) {
    // A volume exists when the device map has an entry for its drive path, such as the one for E:.
    // All volumes share the same facts.
    if (devices.count(L"\\\\.\\" + std::wstring(1, static_cast<wchar_t>(letter)) + L":") == 0) {
        return kWinErrPathNotFound;
    }
    facts.fileSystem = L"FAT32";
    facts.label = L"PLAYER";
    facts.bytesPerSector = 512;
    facts.sectorsPerCluster = 8;
    facts.totalClusters = 1000;
    facts.freeClusters = 250;
    // Kept consistent with the cluster figures: 1000 x 8 x 512 = 4096000 bytes in total and 250 x
    // 8 x 512 = 1024000 free.
    facts.totalBytes = 4096000;
    facts.freeBytes = 1024000;
    return 0;
}

std::uint32_t FakeWinSys::ListInterfaces(const RkWinGuid& interfaceClass,
                                         std::vector<RkWinInterface>& out) {
    calls.push_back("list " + GuidText(interfaceClass));
    // A class with no entry yields an empty list and still reports success.
    out = interfaces[GuidText(interfaceClass)];
    return 0;
}

std::uint32_t FakeWinSys::ParentOf(std::uint32_t devInst, std::uint32_t& parent) {
    const auto it = parents.find(devInst);
    if (it == parents.end()) {
        return 1168;  // ERROR_NOT_FOUND
    }
    parent = it->second;
    return 0;
}

std::uint32_t FakeWinSys::InstanceIdOf(std::uint32_t devInst, std::wstring& id) {
    const auto it = instanceIds.find(devInst);
    if (it == instanceIds.end()) {
        return 1168;
    }
    id = it->second;
    return 0;
}

std::uint32_t FakeWinSys::HidCaps(RkWinHandle handle, RkWinHidCaps& caps) {
    const FakeWinDevice& d = devices[PathOf(handle)];
    // The capabilities are filled in even when the scripted error is returned.
    caps = d.hidCaps;
    return d.hidCapsError;
}

std::uint32_t FakeWinSys::WinUsbOpen(RkWinHandle device, RkWinHandle& usb) {
    const FakeWinDevice& d = devices[PathOf(device)];
    if (d.winUsbError != 0) {
        return d.winUsbError;
    }
    // The USB handle is the device handle plus a fixed offset, so 0x100 becomes 0x10100.
    // WinUsbPipes subtracts the same offset to find the device, which works only while the device
    // handle is still open.
    usb = device + 0x10000;
    ++openWinUsb;
    return 0;
}

void FakeWinSys::WinUsbFree(RkWinHandle) {
    // Lowered for any handle, so freeing more often than opening shows as a negative count.
    --openWinUsb;
}

std::uint32_t FakeWinSys::WinUsbPipes(RkWinHandle usb, std::vector<RkWinUsbPipe>& pipes) {
    pipes = devices[PathOf(usb - 0x10000)].pipes;
    return 0;
}

std::uint32_t FakeWinSys::WinUsbSetTimeout(RkWinHandle, std::uint8_t pipe,
                                           std::uint32_t timeoutMs) {
    calls.push_back("timeout " + Hex(pipe) + " " + std::to_string(timeoutMs));
    return 0;
}

std::uint32_t FakeWinSys::WinUsbWrite(RkWinHandle, std::uint8_t pipe,
                                      std::span<const std::uint8_t> data, std::uint32_t& done) {
    calls.push_back("pipewrite " + Hex(pipe) + " " + std::to_string(data.size()));
    std::uint32_t result = 0;
    // Scripted like WriteWithin, but from a queue of its own: a nonzero result also reports 0
    // bytes written.
    if (!winUsbWriteResults.empty()) {
        result = winUsbWriteResults.front();
        winUsbWriteResults.pop_front();
    }
    done = result == 0 ? static_cast<std::uint32_t>(data.size()) : 0;
    return result;
}

std::uint32_t FakeWinSys::WinUsbResetPipe(RkWinHandle, std::uint8_t pipe) {
    calls.push_back("reset " + Hex(pipe));
    return 0;
}

std::unique_ptr<IRkWinWatch> FakeWinSys::WatchDeviceMessages(RkWinDeviceMessage onMessage,
                                                             std::uint32_t& error) {
    calls.push_back("watch");
    error = 0;
    // The test calls this stored callback itself to deliver a message. There is one slot, so a
    // later watch replaces the earlier callback.
    watch = std::move(onMessage);
    return std::make_unique<FakeWatch>(*this);
}

std::wstring FakeWinSys::RegName(RkWinRegRoot root, RkWinRegView view, const std::wstring& key,
                                 const std::wstring& value) {
    // Builds the single map key for a value, so the same name under another root or view is a
    // separate entry.
    return std::wstring(root == RkWinRegRoot::kLocalMachine ? L"HKLM " : L"HKCU ") +
           (view == RkWinRegView::k64 ? L"64 " : L"0 ") + key + L"|" + value;
}

std::uint32_t FakeWinSys::SystemMessage(std::uint32_t code, std::uint16_t langId,
                                        std::wstring& text) {
    const auto it = systemMessages.find({code, langId});
    if (it == systemMessages.end()) {
        text.clear();
        return 317;  // the system has no text for the code in that language
    }
    text = it->second;
    return 0;
}

std::uint32_t FakeWinSys::RegReadDword(RkWinRegRoot root, RkWinRegView view,
                                       const std::wstring& key, const std::wstring& value,
                                       std::uint32_t& data) {
    const auto it = registryValues.find(RegName(root, view, key, value));
    if (it == registryValues.end()) {
        return kWinErrFileNotFound;
    }
    // Values are stored as text, so one read as a number must hold decimal digits.
    data = static_cast<std::uint32_t>(std::stoul(it->second));
    return 0;
}

std::uint32_t FakeWinSys::RegWriteDword(RkWinRegRoot root, RkWinRegView view,
                                        const std::wstring& key, const std::wstring& value,
                                        std::uint32_t data, bool create) {
    // Numbers share the text store and its log format: writing 145 stores "145", which
    // RegReadDword turns back into 145.
    return RegWriteText(root, view, key, value, std::to_wstring(data), create);
}

std::uint32_t FakeWinSys::RegWriteText(RkWinRegRoot root, RkWinRegView view,
                                       const std::wstring& key, const std::wstring& value,
                                       const std::wstring& data, bool create) {
    calls.push_back("regwrite " + Narrow(RegName(root, view, key, value)) + "=" + Narrow(data));
    // Without create, the key must already be marked present. The lookup itself may add a false
    // entry, which is why RegKeyExists checks the flag as well as the entry.
    if (!create && !registryKeys[key]) {
        return kWinErrFileNotFound;
    }
    registryKeys[key] = true;
    registryValues[RegName(root, view, key, value)] = data;
    return 0;
}

namespace {

// Stands for an active AutoPlay registration. Its destruction drops the refuse callback and logs
// "revoke", so a test can check where in the call order that happened.
class FakeRegistration final : public IRkWinWatch {
public:
    explicit FakeRegistration(FakeWinSys& sys) : m_sys(sys) {}
    ~FakeRegistration() override {
        m_sys.autoplayRefuse = nullptr;
        m_sys.calls.push_back("revoke");
    }
    FakeRegistration(const FakeRegistration&) = delete;
    FakeRegistration& operator=(const FakeRegistration&) = delete;

private:
    FakeWinSys& m_sys;
};

}  // namespace

std::unique_ptr<IRkWinWatch> FakeWinSys::RegisterAutoplayCanceller(
    const RkWinGuid& classId, std::function<bool(std::wstring_view)> refuse, std::uint32_t& error) {
    calls.push_back("register " + GuidText(classId));
    error = 0;
    autoplayRefuse = std::move(refuse);
    return std::make_unique<FakeRegistration>(*this);
}

namespace {

// An open portable-device session. Construction and destruction keep openSessions balanced, and
// copying is disabled because a copy would lower the count without having raised it.
class FakeMtpSession final : public rk::winhost::IRkWinMtpSession {
public:
    explicit FakeMtpSession(FakeWinSys& sys) : m_sys(sys) { ++m_sys.openSessions; }
    ~FakeMtpSession() override { --m_sys.openSessions; }
    FakeMtpSession(const FakeMtpSession&) = delete;
    FakeMtpSession& operator=(const FakeMtpSession&) = delete;
    std::uint32_t Execute(std::uint16_t code, std::span<const std::uint32_t> params,
                          RkWinMtpAnswer& answer) override {
        std::string call = "mtp " + Hex(code);
        for (const std::uint32_t p : params) {
            call += " " + Hex(p);
        }
        m_sys.calls.push_back(call);
        // With no script set, every operation fails with E_NOTIMPL.
        return m_sys.onMtpExecute ? m_sys.onMtpExecute(code, params, answer) : 0x80004001U;
    }

private:
    FakeWinSys& m_sys;
};

}  // namespace

std::uint32_t FakeWinSys::MtpList(std::vector<std::wstring>& ids) {
    ids.clear();
    if (!mtpUsable) {
        return 0x80040154U;  // REGDB_E_CLASSNOTREG
    }
    // Ids come out in the map's sorted order, not in the order the test added them.
    for (const auto& [id, manufacturer] : mtpDevices) {
        ids.push_back(id);
    }
    return 0;
}

std::uint32_t FakeWinSys::MtpManufacturer(const std::wstring& id, std::wstring& manufacturer) {
    const auto it = mtpDevices.find(id);
    if (it == mtpDevices.end()) {
        // The HRESULT form of the file-not-found error, also used by MtpOpen for an unknown id.
        return 0x80070002U;
    }
    manufacturer = it->second;
    return 0;
}

std::uint32_t FakeWinSys::MtpOpen(const std::wstring& id,
                                  std::unique_ptr<rk::winhost::IRkWinMtpSession>& session) {
    calls.push_back("mtpopen " + Narrow(id));
    // The scripted error wins over the id lookup, so it applies to unknown devices too. On either
    // failure the session pointer is left untouched.
    if (mtpOpenError != 0) {
        return mtpOpenError;
    }
    if (mtpDevices.count(id) == 0) {
        return 0x80070002U;
    }
    session = std::make_unique<FakeMtpSession>(*this);
    return 0;
}

// Root and view are ignored: a key marked present exists under all of them, unlike values, whose
// names include both.
bool FakeWinSys::RegKeyExists(RkWinRegRoot, RkWinRegView, const std::wstring& key) {
    const auto it = registryKeys.find(key);
    return it != registryKeys.end() && it->second;
}

std::uint32_t FakeWinSys::CopyOemInf(const std::wstring& infPath,
                                     const std::wstring& sourceFolder) {
    calls.push_back("copyoeminf " + Narrow(infPath) + " " + Narrow(sourceFolder));
    if (copyOemInfError != 0) {
        return copyOemInfError;
    }
    // With no staging folder, success is reported but nothing is copied or listed.
    if (!stagingFolder.empty()) {
        // The number is the count of files staged so far, so with an empty list the first copy is
        // oem0.inf and the next oem1.inf.
        const std::wstring copy =
            stagingFolder + L"\\oem" + std::to_wstring(stagedInfs.size()) + L".inf";
        std::filesystem::copy_file(infPath, copy,
                                   std::filesystem::copy_options::overwrite_existing);
        stagedInfs.push_back(copy);
    }
    return 0;
}

std::uint32_t FakeWinSys::ListStagedInfs(std::vector<RkWinStagedFile>& files) {
    calls.emplace_back("liststagedinfs");
    files.clear();
    for (const std::wstring& path : stagedInfs) {
        std::error_code ec;
        const std::uintmax_t size = std::filesystem::file_size(path, ec);
        // A staged file whose size cannot be read is still listed, with size 0.
        files.push_back({path, ec ? 0 : static_cast<std::uint64_t>(size)});
    }
    // The list is filled even when a scripted error is returned.
    return stagedInfsError;
}

}  // namespace rktest
