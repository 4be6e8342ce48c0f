/*
 * Carries out the host's file requests on UTF-8 paths. Making folders, measuring free space and
 * renaming widen the path through P and use the filesystem library with an error code, so failures
 * come back as values and not as exceptions. Reads, writes, removal and creation hand the UTF-8
 * path to the shared file helpers. No call depends on an earlier one, and the one field never
 * changes.
 */
#include "platform/windows/win_host_files.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/system/fd_io.h"
#include "platform/system/folder_listing.h"
#include "platform/system/plain_file.h"
#include "platform/windows/win_sys.h"
#include "platform/windows/win_volume_files.h"

namespace rk::winhost {

namespace fs = std::filesystem;

namespace {

fs::path P(const std::string& path) {
    return fs::path(Widen(path));
}

}  // namespace

CRkWinHostFiles::CRkWinHostFiles(std::string dataFolder) : m_dataFolder(std::move(dataFolder)) {}

RkSysError CRkWinHostFiles::GetProgramDataFolder(std::string& path) {
    path = m_dataFolder;
    if (path.empty()) {
        const wchar_t* local = ::_wgetenv(L"LOCALAPPDATA");
        if (local == nullptr || *local == 0) {
            return kSysErrNotFound;
        }
        path = Narrow((fs::path(local) / L"rkupdater").wstring());
    }
    std::error_code ec;
    // An existing folder is no error here, so repeated calls succeed; missing parents are made as
    // well.
    fs::create_directories(P(path), ec);
    return FromErrorCode(ec);
}

RkSysError CRkWinHostFiles::ListHostFolder(const std::string& path,
                                           std::vector<RkFileEntry>& entries) {
    return FromErrorCode(RkListFolderEntries(
        P(path), [](const fs::path& name) { return Narrow(name.wstring()); }, entries));
}

RkSysError CRkWinHostFiles::MakeHostFolder(const std::string& path) {
    std::error_code ec;
    // create_directory returns false without an error when the folder is already there, hence the
    // second test.
    if (fs::create_directory(P(path), ec) || (!ec && fs::is_directory(P(path), ec))) {
        return kSysOk;
    }
    return ec ? FromErrorCode(ec) : kSysErrExists;
}

RkSysError CRkWinHostFiles::WriteHostFile(const std::string& path,
                                          std::span<const std::uint8_t> data) {
    return static_cast<RkSysError>(RkWriteFileReplacing(path, data));
}

RkSysError CRkWinHostFiles::ReadHostFile(const std::string& path, std::uint64_t maxBytes,
                                         std::vector<std::uint8_t>& data, std::uint64_t& fileSize) {
    return static_cast<RkSysError>(RkReadFileBounded(path, maxBytes, data, fileSize));
}

RkSysError CRkWinHostFiles::QueryHostFreeBytes(const std::string& path, std::uint64_t& freeBytes) {
    freeBytes = 0;
    std::error_code ec;
    const fs::space_info space = fs::space(P(path), ec);
    if (ec) {
        return FromErrorCode(ec);
    }
    // What this user may still write, which a quota can make less than the volume's free space.
    freeBytes = space.available;
    return kSysOk;
}

RkSysError CRkWinHostFiles::RemoveHostPath(const std::string& path) {
    return static_cast<RkSysError>(RkRemovePath(path));
}

RkSysError CRkWinHostFiles::RenameHostPath(const std::string& from, const std::string& to) {
    std::error_code ec;
    // rename would replace an existing file, so a taken name is refused first. symlink_status
    // looks at the link itself, so a dangling link counts as taken. The rename overwrites the
    // not-found code left in ec.
    if (fs::exists(fs::symlink_status(P(to), ec))) {
        return kSysErrExists;
    }
    fs::rename(P(from), P(to), ec);
    return FromErrorCode(ec);
}

RkSysError CRkWinHostFiles::CreateHostFile(const std::string& path,
                                           std::unique_ptr<IRkHostFile>& file) {
    return RkCreatePlainFile(path, file);
}

}  // namespace rk::winhost
