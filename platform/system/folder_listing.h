// A folder's entries as the host seam gives them (RkFileEntry), on every system the program
// builds for: symbolic links are listed as links and never followed, plain files with their
// sizes, sorted by name.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/host.h"

namespace rk {

// The entries of `folder`; `name` gives an entry's name in UTF-8 from its path. The error of
// opening the folder otherwise, with `entries` empty.
std::error_code RkListFolderEntries(const std::filesystem::path& folder,
                                    std::string (*name)(const std::filesystem::path&),
                                    std::vector<RkFileEntry>& entries);

}  // namespace rk
