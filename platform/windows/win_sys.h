// Every system call the Windows host makes, behind one interface of bytes and numbers: the
// host's logic (the pass-through block, which volume belongs to which USB device, the device
// paths of each form, report and pipe handling, device-change messages) sits above it and is
// tested under Wine against a fake of it, without a device.
//
// Each call is one exchange with the system (a SetupAPI enumeration is one call: the loop over
// its members is the system's list, bounded here). Failures answer the system's own error value
// (GetLastError, a CONFIGRET turned into one); 0 is success. Handles are the system's handles
// as numbers, so that no header of the program needs <windows.h>.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace rk::winhost {

using RkWinHandle = std::uintptr_t;
inline constexpr RkWinHandle kRkWinInvalidHandle = ~RkWinHandle{0};

// The system's error values the host looks at by number.
inline constexpr std::uint32_t kWinOk = 0;
inline constexpr std::uint32_t kWinErrFileNotFound = 2;
inline constexpr std::uint32_t kWinErrPathNotFound = 3;
inline constexpr std::uint32_t kWinErrAccessDenied = 5;
inline constexpr std::uint32_t kWinErrInvalidHandle = 6;
inline constexpr std::uint32_t kWinErrNotReady = 21;
inline constexpr std::uint32_t kWinErrGenFailure = 31;
inline constexpr std::uint32_t kWinErrSharingViolation = 32;
inline constexpr std::uint32_t kWinErrLockViolation = 33;
inline constexpr std::uint32_t kWinErrNotSupported = 50;
inline constexpr std::uint32_t kWinErrFileExists = 80;
inline constexpr std::uint32_t kWinErrInvalidParameter = 87;
inline constexpr std::uint32_t kWinErrDiskFull = 112;
inline constexpr std::uint32_t kWinErrSemTimeout = 121;
inline constexpr std::uint32_t kWinErrInsufficientBuffer = 122;
inline constexpr std::uint32_t kWinErrAlreadyExists = 183;
inline constexpr std::uint32_t kWinErrBusy = 170;
inline constexpr std::uint32_t kWinErrInvalidFunction = 1;
inline constexpr std::uint32_t kWinErrNoMoreItems = 259;
inline constexpr std::uint32_t kWinErrOperationAborted = 995;
inline constexpr std::uint32_t kWinErrNoMediaInDrive = 1112;
inline constexpr std::uint32_t kWinErrDeviceNotConnected = 1167;
inline constexpr std::uint32_t kWinErrNoSuchDevice = 433;
inline constexpr std::uint32_t kWinErrTimeout = 1460;

// A device interface class (the system's GUID, in its own field order).
struct RkWinGuid {
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0;
    std::uint16_t data3 = 0;
    std::array<std::uint8_t, 8> data4{};
    friend bool operator==(const RkWinGuid&, const RkWinGuid&) = default;
};

// Volumes ({53F5630D-B6BF-11D0-94F2-00A0C91EFB8B}) and disks ({53F56307-...}) as the storage
// stack registers them, HID devices, and the recovery bulk device's own class, which the
// program's driver package gives the boot ROM's device when it binds WinUSB to it.
inline constexpr RkWinGuid kGuidVolumeInterface{
    0x53F5630D, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};
inline constexpr RkWinGuid kGuidDiskInterface{
    0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};
inline constexpr RkWinGuid kGuidHidInterface{
    0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
inline constexpr RkWinGuid kGuidRecoveryInterface{
    0xA441A6E1, 0xEC62, 0x46FB, {0x99, 0x89, 0x2C, 0xD7, 0x8F, 0x1A, 0xAA, 0x34}};

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case.
std::string GuidText(const RkWinGuid& guid);

// One present device interface of a class: its path and the device node it belongs to.
struct RkWinInterface {
    std::wstring path;
    std::uint32_t devInst = 0;
};

// What HidP_GetCaps and HidD_GetAttributes answer that the host uses.
struct RkWinHidCaps {
    std::uint16_t usagePage = 0;
    std::uint16_t usage = 0;
    std::uint16_t inputReportLength = 0;
    std::uint16_t outputReportLength = 0;
};

// One pipe of a WinUSB interface (WINUSB_PIPE_INFORMATION).
struct RkWinUsbPipe {
    std::uint8_t type = 0;    // 0 control, 1 isochronous, 2 bulk, 3 interrupt
    std::uint8_t pipeId = 0;  // endpoint address, bit 7 = IN
    std::uint16_t maximumPacketSize = 0;
};

// A file system's figures (GetVolumeInformationW, GetDiskFreeSpace(Ex)W).
struct RkWinVolumeFacts {
    std::wstring fileSystem;
    std::wstring label;
    std::uint32_t sectorsPerCluster = 0;
    std::uint32_t bytesPerSector = 0;
    std::uint32_t freeClusters = 0;
    std::uint32_t totalClusters = 0;
    std::uint64_t totalBytes = 0;
    std::uint64_t freeBytes = 0;
};

// A file of the system's setup information folder.
struct RkWinStagedFile {
    std::wstring path;
    std::uint64_t size = 0;
};

enum class RkWinOpen : std::uint8_t { kQuery, kReadWrite, kOverlapped };

// One vendor operation's answer through Windows Portable Devices.
struct RkWinMtpAnswer {
    std::uint32_t responseCode = 0;
    std::vector<std::uint32_t> params;  // at most kRkMaxMtpParams
};
inline constexpr std::size_t kRkMaxMtpParams = 16;

// An open portable device (IPortableDevice).
class IRkWinMtpSession {
public:
    virtual ~IRkWinMtpSession() = default;
    // One MTP operation without a data phase; 0 or the failing HRESULT (the driver's own too).
    virtual std::uint32_t Execute(std::uint16_t code, std::span<const std::uint32_t> params,
                                  RkWinMtpAnswer& answer) = 0;
};

// Registry roots and views.
enum class RkWinRegRoot : std::uint8_t { kLocalMachine, kCurrentUser };
enum class RkWinRegView : std::uint8_t { kDefault, k64 };

// Held while what it stands for lasts (a message window and its thread, a registration);
// destroying it ends that, and no call of its comes afterwards.
class IRkWinWatch {
public:
    virtual ~IRkWinWatch() = default;
};

// One WM_DEVICECHANGE: its event (wParam, DBT_*) and the DEV_BROADCAST_* record it carries
// (lParam's bytes, as long as its size field says and at most kRkMaxBroadcastBytes; empty when
// the event carries none).
using RkWinDeviceMessage = std::function<void(std::uint32_t event, std::span<const std::uint8_t>)>;
inline constexpr std::size_t kRkMaxBroadcastBytes = 4096;

class IRkWinSys {
public:
    virtual ~IRkWinSys() = default;

    // ---- devices and files as handles ---------------------------------------------------------
    // CreateFileW, reading and writing shared, existing only: for queries only (no access
    // asked, which needs no rights), for reading and writing, or for reading and writing with
    // overlapped writes (devices written with a time limit).
    virtual std::uint32_t OpenDevice(const std::wstring& path, RkWinOpen mode,
                                     RkWinHandle& handle) = 0;
    virtual void CloseHandle(RkWinHandle handle) = 0;
    // DeviceIoControl with in and out buffers (either may be empty); `returned` the bytes out.
    virtual std::uint32_t IoControl(RkWinHandle handle, std::uint32_t code,
                                    std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                                    std::uint32_t& returned) = 0;
    // ReadFile / WriteFile at a byte offset of a handle opened without `overlapped`.
    virtual std::uint32_t ReadAt(RkWinHandle handle, std::uint64_t offset,
                                 std::span<std::uint8_t> data, std::uint32_t& done) = 0;
    virtual std::uint32_t WriteAt(RkWinHandle handle, std::uint64_t offset,
                                  std::span<const std::uint8_t> data, std::uint32_t& done) = 0;
    // One overlapped write on a handle opened `overlapped`, waited for at most `timeoutMs`;
    // a write still pending then is cancelled and answers kWinErrTimeout.
    virtual std::uint32_t WriteWithin(RkWinHandle handle, std::span<const std::uint8_t> data,
                                      std::uint32_t timeoutMs, std::uint32_t& done) = 0;
    // Sleep: a short wait between attempts of a refused volume lock.
    virtual void Pause(std::uint32_t ms) = 0;

    // ---- volumes ------------------------------------------------------------------------------
    virtual std::uint32_t LogicalDrives() = 0;
    // GetDriveTypeW of "X:\" (2 removable, 3 fixed, ...).
    virtual std::uint32_t DriveType(char letter) = 0;
    // GetVolumeNameForVolumeMountPointW of a mount point ending in '\'.
    virtual std::uint32_t VolumeNameOf(const std::wstring& mountPoint, std::wstring& name) = 0;
    virtual std::uint32_t VolumeFacts(char letter, RkWinVolumeFacts& facts) = 0;

    // ---- SetupAPI and the Configuration Manager -------------------------------------------------
    // The present interfaces of a class (SetupDiGetClassDevsW, ...EnumDeviceInterfaces,
    // ...GetDeviceInterfaceDetailW), at most kRkMaxInterfaces of them.
    static constexpr std::size_t kRkMaxInterfaces = 256;
    virtual std::uint32_t ListInterfaces(const RkWinGuid& interfaceClass,
                                         std::vector<RkWinInterface>& interfaces) = 0;
    virtual std::uint32_t ParentOf(std::uint32_t devInst, std::uint32_t& parent) = 0;
    // CM_Get_Device_IDW: "USB\VID_F1E7&PID_2D10\0123...".
    virtual std::uint32_t InstanceIdOf(std::uint32_t devInst, std::wstring& id) = 0;

    // ---- hid.dll ------------------------------------------------------------------------------
    // HidD_GetPreparsedData, HidP_GetCaps, HidD_FreePreparsedData on an open HID device.
    virtual std::uint32_t HidCaps(RkWinHandle handle, RkWinHidCaps& caps) = 0;

    // ---- winusb.dll ---------------------------------------------------------------------------
    // WinUsb_Initialize on a device opened `overlapped`; `usb` is released with WinUsbFree.
    virtual std::uint32_t WinUsbOpen(RkWinHandle device, RkWinHandle& usb) = 0;
    virtual void WinUsbFree(RkWinHandle usb) = 0;
    // The pipes of the first interface setting (WinUsb_QueryInterfaceSettings, ..QueryPipe).
    virtual std::uint32_t WinUsbPipes(RkWinHandle usb, std::vector<RkWinUsbPipe>& pipes) = 0;
    virtual std::uint32_t WinUsbSetTimeout(RkWinHandle usb, std::uint8_t pipe,
                                           std::uint32_t timeoutMs) = 0;
    virtual std::uint32_t WinUsbWrite(RkWinHandle usb, std::uint8_t pipe,
                                      std::span<const std::uint8_t> data, std::uint32_t& done) = 0;
    virtual std::uint32_t WinUsbResetPipe(RkWinHandle usb, std::uint8_t pipe) = 0;

    // ---- device-change messages ---------------------------------------------------------------
    // A hidden window on a thread of its own, registered (RegisterDeviceNotification) for
    // every device interface class and top-level, so that drive letters' broadcasts reach it
    // too (message-only where the session has no desktop for it); each WM_DEVICECHANGE it
    // receives goes to `onMessage` on that thread. Null with `error` when the window or the
    // registration cannot be had.
    virtual std::unique_ptr<IRkWinWatch> WatchDeviceMessages(RkWinDeviceMessage onMessage,
                                                             std::uint32_t& error) = 0;

    // ---- Windows Portable Devices (MTP players) ------------------------------------------------
    // Failures answer the HRESULT. The calls enter the multithreaded apartment for their time
    // (a thread already in a single-threaded one stays in it).
    static constexpr std::size_t kRkMaxMtpDevices = 32;
    static constexpr std::size_t kRkMaxManufacturerChars = 127;
    // The portable device manager is there (it is not under Wine).
    virtual bool MtpUsable() = 0;
    // The devices' Plug and Play ids, at most kRkMaxMtpDevices.
    virtual std::uint32_t MtpList(std::vector<std::wstring>& ids) = 0;
    // At most kRkMaxManufacturerChars characters.
    virtual std::uint32_t MtpManufacturer(const std::wstring& id, std::wstring& manufacturer) = 0;
    virtual std::uint32_t MtpOpen(const std::wstring& id,
                                  std::unique_ptr<IRkWinMtpSession>& session) = 0;

    // ---- the shell's AutoPlay -------------------------------------------------------------------
    // An IQueryCancelAutoPlay object of class `classId` in the running object table (kept alive
    // by the table), answering "refuse" for the paths `refuse` says; COM is initialised for the
    // calling thread while the registration lasts. Null with `error` when the table would not
    // take it.
    virtual std::unique_ptr<IRkWinWatch> RegisterAutoplayCanceller(
        const RkWinGuid& classId, std::function<bool(std::wstring_view path)> refuse,
        std::uint32_t& error) = 0;

    // ---- host facts and the registry ------------------------------------------------------------
    // The system's own version (RtlGetVersion, which no compatibility shim bends).
    virtual void OsVersion(std::uint32_t& major, std::uint32_t& minor) = 0;
    // The caller's token is a member of the built-in Administrators group, enabled.
    virtual bool IsAdministrator() = 0;
    // The system's description of one of its error codes (FormatMessageW from the system's
    // table) in language `langId` (0x0400: the user's, 0: the system's own search order),
    // at most kRkMaxSystemMessage characters; 0 or the system's reason it has none.
    static constexpr std::size_t kRkMaxSystemMessage = 1024;
    virtual std::uint32_t SystemMessage(std::uint32_t code, std::uint16_t langId,
                                        std::wstring& text) = 0;
    virtual bool RegKeyExists(RkWinRegRoot root, RkWinRegView view, const std::wstring& key) = 0;
    virtual std::uint32_t RegReadBinary(RkWinRegRoot root, RkWinRegView view,
                                        const std::wstring& key, const std::wstring& value,
                                        std::vector<std::uint8_t>& data) = 0;
    virtual std::uint32_t RegReadDword(RkWinRegRoot root, RkWinRegView view,
                                       const std::wstring& key, const std::wstring& value,
                                       std::uint32_t& data) = 0;
    // Creates the key when `create`; else the key must be there.
    virtual std::uint32_t RegWriteDword(RkWinRegRoot root, RkWinRegView view,
                                        const std::wstring& key, const std::wstring& value,
                                        std::uint32_t data, bool create) = 0;
    virtual std::uint32_t RegWriteText(RkWinRegRoot root, RkWinRegView view,
                                       const std::wstring& key, const std::wstring& value,
                                       const std::wstring& data, bool create) = 0;

    // ---- driver staging -----------------------------------------------------------------------
    // SetupCopyOEMInfW of a setup information file whose package lies in its own folder.
    virtual std::uint32_t CopyOemInf(const std::wstring& infPath,
                                     const std::wstring& sourceFolder) = 0;
    // The setup information files the system holds (the Windows folder's INF\*.inf: Windows
    // copies a staged package's file there as oemN.inf, Wine under its own name), as full paths
    // with their sizes, at most kRkMaxStagedInfs of them.
    static constexpr std::size_t kRkMaxStagedInfs = 8192;
    virtual std::uint32_t ListStagedInfs(std::vector<RkWinStagedFile>& files) = 0;
};

// The real system calls.
std::unique_ptr<IRkWinSys> MakeWinSys();

// Text as the system's wide text and back (UTF-8 on the program's side).
std::wstring Widen(std::string_view text);
std::string Narrow(std::wstring_view text);

}  // namespace rk::winhost
