#include "platform/windows/win_volume_files.h"

#include <algorithm>
#include <system_error>

#include "platform/system/fd_io.h"
#include "platform/windows/win_errors.h"

namespace rk::winhost {

namespace fs = std::filesystem;

RkSysError FromErrorCode(const std::error_code& ec) {
    if (!ec) {
        return kSysOk;
    }
    const std::error_condition condition = ec.default_error_condition();
    if (condition.category() == std::generic_category() && condition.value() > 0) {
        return static_cast<RkSysError>(condition.value());
    }
    return kSysErrIo;
}

CRkWinVolumeFiles::CRkWinVolumeFiles(std::shared_ptr<IRkWinSys> sys, RootFn root)
    : m_sys(std::move(sys)), m_root(std::move(root)) {}

RkSysError CRkWinVolumeFiles::OnVolume(char letter, std::string_view volumePath, fs::path& out) {
    if (letter < 'A' || letter > 'Z') {
        return kSysErrInvalid;
    }
    std::string relative(volumePath);
    std::replace(relative.begin(), relative.end(), '/', '\\');
    const fs::path rel = fs::path(Widen(relative));
    if (rel.has_root_name() || rel.has_root_directory()) {
        return kSysErrInvalid;
    }
    for (const fs::path& part : rel) {
        if (part == L"..") {
            return kSysErrInvalid;
        }
    }
    const fs::path root =
        m_root ? m_root(letter) : fs::path(std::wstring{static_cast<wchar_t>(letter), L':', L'\\'});
    out = rel.empty() ? root : root / rel;
    return kSysOk;
}

RkSysError CRkWinVolumeFiles::QueryVolume(char letter, RkVolumeInfo& info) {
    if (letter < 'A' || letter > 'Z') {
        return kSysErrInvalid;
    }
    RkWinVolumeFacts facts;
    if (const std::uint32_t error = m_sys->VolumeFacts(letter, facts); error != 0) {
        return FromWinError(error);
    }
    info = {};
    info.fileSystem = Narrow(facts.fileSystem);
    info.label = Narrow(facts.label);
    info.totalBytes = facts.totalBytes;
    info.freeBytes = facts.freeBytes;
    info.bytesPerSector = facts.bytesPerSector;
    info.sectorsPerCluster = facts.sectorsPerCluster;
    info.totalClusters = facts.totalClusters;
    info.freeClusters = facts.freeClusters;
    info.devicePath = std::string("\\\\.\\") + letter + ":";
    info.mountPoint = std::string(1, letter) + ":\\";
    return kSysOk;
}

RkSysError CRkWinVolumeFiles::ListFiles(char letter, std::string_view folder,
                                        std::vector<RkFileEntry>& entries) {
    entries.clear();
    fs::path path;
    if (const RkSysError error = OnVolume(letter, folder, path); error != kSysOk) {
        return error;
    }
    std::error_code ec;
    fs::directory_iterator it(path, ec);
    if (ec) {
        return FromErrorCode(ec);
    }
    for (const fs::directory_entry& e : it) {
        RkFileEntry entry;
        entry.name = Narrow(e.path().filename().wstring());
        entry.isDirectory = e.is_directory(ec);
        entry.size = entry.isDirectory ? 0 : e.file_size(ec);
        entries.push_back(std::move(entry));
    }
    std::sort(entries.begin(), entries.end(),
              [](const RkFileEntry& a, const RkFileEntry& b) { return a.name < b.name; });
    return kSysOk;
}

RkSysError CRkWinVolumeFiles::CopyFromVolume(char letter, std::string_view volumePath,
                                             const std::string& hostPath) {
    fs::path from;
    if (const RkSysError error = OnVolume(letter, volumePath, from); error != kSysOk) {
        return error;
    }
    std::error_code ec;
    fs::copy_file(from, fs::path(Widen(hostPath)), fs::copy_options::overwrite_existing, ec);
    return FromErrorCode(ec);
}

RkSysError CRkWinVolumeFiles::CopyToVolume(char letter, const std::string& hostPath,
                                           std::string_view volumePath) {
    fs::path to;
    if (const RkSysError error = OnVolume(letter, volumePath, to); error != kSysOk) {
        return error;
    }
    std::error_code ec;
    fs::copy_file(fs::path(Widen(hostPath)), to, fs::copy_options::overwrite_existing, ec);
    return FromErrorCode(ec);
}

RkSysError CRkWinVolumeFiles::MakeDirectory(char letter, std::string_view volumePath) {
    fs::path path;
    if (const RkSysError error = OnVolume(letter, volumePath, path); error != kSysOk) {
        return error;
    }
    std::error_code ec;
    if (fs::create_directory(path, ec) || (!ec && fs::is_directory(path, ec))) {
        return kSysOk;
    }
    return ec ? FromErrorCode(ec) : kSysErrExists;
}

RkSysError CRkWinVolumeFiles::DeleteFile(char letter, std::string_view volumePath) {
    fs::path path;
    if (const RkSysError error = OnVolume(letter, volumePath, path); error != kSysOk) {
        return error;
    }
    return static_cast<RkSysError>(RkRemovePath(Narrow(path.wstring())));
}

}  // namespace rk::winhost
