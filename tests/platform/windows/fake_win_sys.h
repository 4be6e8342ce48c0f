// A system layer for the Windows host's tests: a small device tree (device paths with a disk
// number, interfaces of classes with their parents and instance ids), scripted control codes,
// HID and WinUSB devices, and a message watch the test feeds by hand. Every call is recorded
// in order ("open \\.\E:", "ioctl 90018", "pause 100", ...), so tests read what was asked.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/windows/win_sys.h"

namespace rktest {

struct FakeWinDevice {
    std::uint32_t openError = 0;
    bool hasDiskNumber = false;
    std::uint32_t diskNumber = 0;
    rk::winhost::RkWinHidCaps hidCaps;
    std::uint32_t hidCapsError = 0;
    std::vector<rk::winhost::RkWinUsbPipe> pipes;
    std::uint32_t winUsbError = 0;
};

class FakeWinSys final : public rk::winhost::IRkWinSys {
public:
    using RkWinHandle = rk::winhost::RkWinHandle;

    // ---- the tree -------------------------------------------------------------------------------
    std::map<std::wstring, FakeWinDevice> devices;
    std::map<std::string, std::vector<rk::winhost::RkWinInterface>> interfaces;  // by GuidText
    std::map<std::uint32_t, std::uint32_t> parents;
    std::map<std::uint32_t, std::wstring> instanceIds;
    std::uint32_t driveMask = 0;
    std::map<char, std::uint32_t> driveTypes;

    // ---- scripted answers -----------------------------------------------------------------------
    // Control codes other than the device number: (path, code, in, out, returned) -> error.
    std::function<std::uint32_t(const std::wstring&, std::uint32_t, std::span<const std::uint8_t>,
                                std::span<std::uint8_t>, std::uint32_t&)>
        onIoControl;
    std::deque<std::uint32_t> writeWithinResults;  // then 0
    std::deque<std::uint32_t> winUsbWriteResults;  // then 0
    std::uint32_t osMajor = 10;
    std::uint32_t osMinor = 0;
    bool admin = true;
    // The system's error descriptions by (code, language); any other pair has none (317).
    std::map<std::pair<std::uint32_t, std::uint16_t>, std::wstring> systemMessages;
    std::map<std::wstring, bool> registryKeys;
    // Registry values by "root view key|value" ("HKCU 0 SOFTWARE\\...|DisableAutoplay").
    std::map<std::wstring, std::wstring> registryValues;
    static std::wstring RegName(rk::winhost::RkWinRegRoot root, rk::winhost::RkWinRegView view,
                                const std::wstring& key, const std::wstring& value);
    std::function<bool(std::wstring_view)> autoplayRefuse;  // set while registered
    // The system's staged setup files (paths of real files the test wrote) and the answers of
    // the listing and the staging; a staging that succeeds adds a copy of the file to them.
    std::vector<std::wstring> stagedInfs;
    std::uint32_t stagedInfsError = 0;
    std::uint32_t copyOemInfError = 0;
    std::wstring stagingFolder;  // where a successful staging puts its copy; "": nowhere

    // ---- what happened --------------------------------------------------------------------------
    std::vector<std::string> calls;
    int openHandles = 0;
    int openWinUsb = 0;
    rk::winhost::RkWinDeviceMessage watch;  // set while a watch runs
    int watchesEnded = 0;

    std::vector<std::string> CallsStartingWith(std::string_view prefix) const {
        std::vector<std::string> out;
        for (const std::string& c : calls) {
            if (c.rfind(prefix, 0) == 0) {
                out.push_back(c);
            }
        }
        return out;
    }

    std::uint32_t OpenDevice(const std::wstring& path, rk::winhost::RkWinOpen mode,
                             RkWinHandle& handle) override;
    void CloseHandle(RkWinHandle handle) override;
    std::uint32_t IoControl(RkWinHandle handle, std::uint32_t code,
                            std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                            std::uint32_t& returned) override;
    std::uint32_t ReadAt(RkWinHandle handle, std::uint64_t offset, std::span<std::uint8_t> data,
                         std::uint32_t& done) override;
    std::uint32_t WriteAt(RkWinHandle handle, std::uint64_t offset,
                          std::span<const std::uint8_t> data, std::uint32_t& done) override;
    std::uint32_t WriteWithin(RkWinHandle handle, std::span<const std::uint8_t> data,
                              std::uint32_t timeoutMs, std::uint32_t& done) override;
    void Pause(std::uint32_t ms) override;
    std::uint32_t LogicalDrives() override { return driveMask; }
    std::uint32_t DriveType(char letter) override;
    std::uint32_t VolumeNameOf(const std::wstring& mountPoint, std::wstring& name) override;
    std::uint32_t VolumeFacts(char letter, rk::winhost::RkWinVolumeFacts& facts) override;
    std::uint32_t ListInterfaces(const rk::winhost::RkWinGuid& interfaceClass,
                                 std::vector<rk::winhost::RkWinInterface>& out) override;
    std::uint32_t ParentOf(std::uint32_t devInst, std::uint32_t& parent) override;
    std::uint32_t InstanceIdOf(std::uint32_t devInst, std::wstring& id) override;
    std::uint32_t HidCaps(RkWinHandle handle, rk::winhost::RkWinHidCaps& caps) override;
    std::uint32_t WinUsbOpen(RkWinHandle device, RkWinHandle& usb) override;
    void WinUsbFree(RkWinHandle usb) override;
    std::uint32_t WinUsbPipes(RkWinHandle usb,
                              std::vector<rk::winhost::RkWinUsbPipe>& pipes) override;
    std::uint32_t WinUsbSetTimeout(RkWinHandle usb, std::uint8_t pipe,
                                   std::uint32_t timeoutMs) override;
    std::uint32_t WinUsbWrite(RkWinHandle usb, std::uint8_t pipe,
                              std::span<const std::uint8_t> data, std::uint32_t& done) override;
    std::uint32_t WinUsbResetPipe(RkWinHandle usb, std::uint8_t pipe) override;
    std::unique_ptr<rk::winhost::IRkWinWatch> WatchDeviceMessages(
        rk::winhost::RkWinDeviceMessage onMessage, std::uint32_t& error) override;
    void OsVersion(std::uint32_t& major, std::uint32_t& minor) override {
        major = osMajor;
        minor = osMinor;
    }
    bool IsAdministrator() override { return admin; }
    std::uint32_t SystemMessage(std::uint32_t code, std::uint16_t langId,
                                std::wstring& text) override;
    bool RegKeyExists(rk::winhost::RkWinRegRoot root, rk::winhost::RkWinRegView view,
                      const std::wstring& key) override;
    std::uint32_t RegReadBinary(rk::winhost::RkWinRegRoot, rk::winhost::RkWinRegView,
                                const std::wstring&, const std::wstring&,
                                std::vector<std::uint8_t>&) override {
        return rk::winhost::kWinErrFileNotFound;
    }
    std::uint32_t RegReadDword(rk::winhost::RkWinRegRoot root, rk::winhost::RkWinRegView view,
                               const std::wstring& key, const std::wstring& value,
                               std::uint32_t& data) override;
    std::uint32_t RegWriteDword(rk::winhost::RkWinRegRoot root, rk::winhost::RkWinRegView view,
                                const std::wstring& key, const std::wstring& value,
                                std::uint32_t data, bool create) override;
    std::uint32_t RegWriteText(rk::winhost::RkWinRegRoot root, rk::winhost::RkWinRegView view,
                               const std::wstring& key, const std::wstring& value,
                               const std::wstring& data, bool create) override;
    std::unique_ptr<rk::winhost::IRkWinWatch> RegisterAutoplayCanceller(
        const rk::winhost::RkWinGuid& classId, std::function<bool(std::wstring_view)> refuse,
        std::uint32_t& error) override;
    // ---- portable devices --------------------------------------------------------------------
    bool mtpUsable = true;
    std::map<std::wstring, std::wstring> mtpDevices;  // id -> manufacturer
    std::uint32_t mtpOpenError = 0;
    // What a session answers: (code, params, answer) -> error.
    std::function<std::uint32_t(std::uint16_t, std::span<const std::uint32_t>,
                                rk::winhost::RkWinMtpAnswer&)>
        onMtpExecute;
    int openSessions = 0;
    bool MtpUsable() override { return mtpUsable; }
    std::uint32_t MtpList(std::vector<std::wstring>& ids) override;
    std::uint32_t MtpManufacturer(const std::wstring& id, std::wstring& manufacturer) override;
    std::uint32_t MtpOpen(const std::wstring& id,
                          std::unique_ptr<rk::winhost::IRkWinMtpSession>& session) override;

    std::uint32_t CopyOemInf(const std::wstring& infPath,
                             const std::wstring& sourceFolder) override;
    std::uint32_t ListStagedInfs(std::vector<rk::winhost::RkWinStagedFile>& files) override;

    // The path a handle was opened for.
    std::wstring PathOf(RkWinHandle handle) const;

private:
    mutable std::mutex m_mutex;
    std::map<RkWinHandle, std::wstring> m_handles;
    RkWinHandle m_next = 0x100;
};

}  // namespace rktest
