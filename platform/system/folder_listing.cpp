/*
 * Reads one folder into a list of entries and sorts it by name. Kinds come from the entry itself
 * and not from a link's target, so a link to a folder is marked as a link and not as a directory.
 */
#include "platform/system/folder_listing.h"

#include <algorithm>
#include <utility>

namespace rk {

namespace fs = std::filesystem;

std::error_code RkListFolderEntries(const fs::path& folder, std::string (*name)(const fs::path&),
                                    std::vector<RkFileEntry>& entries) {
    entries.clear();
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
        return ec;
    }
    for (const fs::directory_entry& e : it) {
        RkFileEntry entry;
        entry.name = name(e.path().filename());
        const fs::file_status status = e.symlink_status(ec);
        entry.isLink = fs::is_symlink(status);
        entry.isDirectory = !entry.isLink && fs::is_directory(status);
        if (!entry.isLink && fs::is_regular_file(status)) {
            entry.size = e.file_size(ec);
        }
        entries.push_back(std::move(entry));
    }
    // The order of a directory iterator is unspecified; sorting makes the listing repeatable.
    // Names compare by bytes, so "B" comes before "a".
    std::sort(entries.begin(), entries.end(),
              [](const RkFileEntry& a, const RkFileEntry& b) { return a.name < b.name; });
    return {};
}

}  // namespace rk
