// The file systems of the Windows host's volumes: their figures from the system, their files
// below the volume's root ("X:\"). A path on a volume is relative to that root; one that would
// leave it (a ".." part, a drive or a root of its own) is refused.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"
#include "platform/windows/win_sys.h"

namespace rk::winhost {

// The seam's number for a standard library failure: the errno value it stands for where there
// is one, else kSysErrIo.
RkSysError FromErrorCode(const std::error_code& ec);

class CRkWinVolumeFiles final : public IRkVolumeFiles {
public:
    // `root` gives a letter's root folder; null: the volume itself ("X:\").
    using RootFn = std::function<std::filesystem::path(char letter)>;
    explicit CRkWinVolumeFiles(std::shared_ptr<IRkWinSys> sys, RootFn root = nullptr);

    RkSysError QueryVolume(char letter, RkVolumeInfo& info) override;
    RkSysError ListFiles(char letter, std::string_view folder,
                         std::vector<RkFileEntry>& entries) override;
    RkSysError CopyFromVolume(char letter, std::string_view volumePath,
                              const std::string& hostPath) override;
    RkSysError CopyToVolume(char letter, const std::string& hostPath,
                            std::string_view volumePath) override;
    RkSysError MakeDirectory(char letter, std::string_view volumePath) override;
    RkSysError DeleteFile(char letter, std::string_view volumePath) override;

private:
    RkSysError OnVolume(char letter, std::string_view volumePath, std::filesystem::path& out);

    const std::shared_ptr<IRkWinSys> m_sys;
    const RootFn m_root;
};

}  // namespace rk::winhost
