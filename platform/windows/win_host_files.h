// The Windows host's own files: the machine's files through the program's file calls
// (platform/fd_io.h: binary, not inherited, replaced in one step), with paths in UTF-8 turned
// into the system's wide paths. The program's data folder is "rkupdater" in the user's local
// application data folder (%LOCALAPPDATA%), which only the user and the system may enter.
// A reparse point (a symbolic link or junction) is listed as a link and never followed.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/host.h"

namespace rk::winhost {

class CRkWinHostFiles final : public IRkHostFiles {
public:
    // `dataFolder`: the program's data folder; "" = the user's own (above).
    explicit CRkWinHostFiles(std::string dataFolder = {});

    RkSysError GetProgramDataFolder(std::string& path) override;
    RkSysError ListHostFolder(const std::string& path, std::vector<RkFileEntry>& entries) override;
    RkSysError MakeHostFolder(const std::string& path) override;
    RkSysError WriteHostFile(const std::string& path, std::span<const std::uint8_t> data) override;
    RkSysError ReadHostFile(const std::string& path, std::uint64_t maxBytes,
                            std::vector<std::uint8_t>& data, std::uint64_t& fileSize) override;
    RkSysError QueryHostFreeBytes(const std::string& path, std::uint64_t& freeBytes) override;
    RkSysError RemoveHostPath(const std::string& path) override;
    RkSysError RenameHostPath(const std::string& from, const std::string& to) override;
    RkSysError CreateHostFile(const std::string& path, std::unique_ptr<IRkHostFile>& file) override;

private:
    const std::string m_dataFolder;
};

}  // namespace rk::winhost
