#include "engine/updater_run_port.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace {

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Stands for the run in the engine's error record (the dialog's name, as the report shows it).
class CRkRunFailure final : public CRkBase {
public:
    CRkRunFailure(RkResult code, std::uint32_t systemError) : CRkBase("CRkUpdaterDlg") {
        SetError(code, systemError);
    }
};

}  // namespace

rk::RkSysError CRkUpdaterRunPort::DeleteRootFile(char letter, std::string_view name,
                                                 bool* existed) {
    *existed = false;
    std::vector<rk::RkFileEntry> entries;
    // A root that cannot be listed may still hold the file: that is a failure, not "absent".
    if (const rk::RkSysError listed = m_host.VolumeFiles().ListFiles(letter, "", entries);
        listed != rk::kSysOk) {
        return listed;
    }
    const auto it = std::find_if(entries.begin(), entries.end(), [&](const rk::RkFileEntry& e) {
        return !e.isDirectory && SameNameIgnoringCase(e.name, name);
    });
    if (it == entries.end()) {
        return rk::kSysOk;
    }
    *existed = true;
    return m_host.VolumeFiles().DeleteFile(letter, it->name);
}

std::unique_ptr<rk::IRkHostToken> CRkUpdaterRunPort::WatchRemovals(
    std::function<void()> onRemoval) {
    return m_host.Session().SubscribeDeviceChanges(
        [onRemoval = std::move(onRemoval)](const rk::RkDeviceChange& change) {
            if (change.kind == rk::RkDeviceChangeKind::kRemoval) {
                onRemoval();
            }
        });
}

void CRkUpdaterRunPort::RecordError(RkResult code, std::uint32_t systemError) {
    m_updater.GetErrorRecord().SaveStatus(CRkRunFailure(code, systemError));
}
