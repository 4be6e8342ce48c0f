// The Linux system calls behind installing the access rules: mkdtemp, an exclusive no-follow
// create, and tools started with posix_spawn from the system's own directories.
#pragma once

#include <string>
#include <vector>

#include "access/access_setup.h"

namespace rk::access {

class CRkLinuxAccessSystem : public IRkAccessSystem {
public:
    // `tempRoot` "" means $TMPDIR when it is an absolute path, else /tmp.
    explicit CRkLinuxAccessSystem(std::string tempRoot = {});

    int MakePrivateDirectory(std::string& path) override;
    int WriteNewFile(const std::string& path, std::string_view content) override;
    void RemoveFile(const std::string& path) override;
    void RemoveDirectory(const std::string& path) override;
    std::string FindSystemProgram(std::string_view name) override;
    RkRunResult Run(const std::vector<std::string>& argv) override;

private:
    std::string m_tempRoot;
};

}  // namespace rk::access
