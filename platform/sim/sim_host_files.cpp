// The simulated host's own files: the machine's real files, in a program data folder that the
// test (or the demo) chooses, so that no run touches the user's own data folder.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/sim/sim_host.h"
#include "platform/system/fd_io.h"
#include "platform/system/folder_listing.h"
#include "platform/system/plain_file.h"

namespace rk {

namespace fs = std::filesystem;

namespace {

// Keeps only the number of the error and drops its category; a cleared code becomes kSysOk.
RkSysError Code(const std::error_code& ec) {
    return ec ? static_cast<RkSysError>(ec.value()) : kSysOk;
}

}  // namespace

void CRkSimHost::SetProgramDataFolder(std::string path) {
    const std::lock_guard lock(m_mutex);
    // Nothing is created here: the folder is made at the next GetProgramDataFolder. An empty path
    // makes that call pick a generated name again.
    m_dataFolder = std::move(path);
}

void CRkSimHost::SetHostFreeBytes(std::optional<std::uint64_t> bytes) {
    const std::lock_guard lock(m_mutex);
    m_hostFreeBytes = bytes;
}

// The machine's own files, in a data folder of the simulation's own.
class CRkSimHost::CFiles final : public IRkHostFiles {
public:
    explicit CFiles(CRkSimHost& host) : m_host(host) {}

    RkSysError GetProgramDataFolder(std::string& path) override {
        {
            const std::lock_guard lock(m_host.m_mutex);
            // The name is chosen on the first request and then kept, so later calls answer the
            // same folder. The counter is shared by all hosts of the process: in process 4711 the
            // first two get rksim-host-4711-0 and rksim-host-4711-1.
            if (m_host.m_dataFolder.empty()) {
                static std::atomic<int> counter{0};
                m_host.m_dataFolder = (fs::temp_directory_path() /
                                       ("rksim-host-" + std::to_string(rk::RkProcessId()) + "-" +
                                        std::to_string(counter++)))
                                          .string();
            }
            path = m_host.m_dataFolder;
        }
        std::error_code ec;
        // Runs on every call, outside the lock and on the caller's copy of the path, so a folder
        // deleted in between comes back. One that already exists is no error.
        fs::create_directories(path, ec);
        return Code(ec);
    }

    RkSysError ListHostFolder(const std::string& path, std::vector<RkFileEntry>& entries) override {
        return Code(RkListFolderEntries(
            path, [](const fs::path& name) { return name.string(); }, entries));
    }

    RkSysError MakeHostFolder(const std::string& path) override {
        std::error_code ec;
        // Makes one level only: a missing parent is an error, while a folder already there still
        // gives kSysOk.
        fs::create_directory(path, ec);
        return Code(ec);
    }

    RkSysError WriteHostFile(const std::string& path, std::span<const std::uint8_t> data) override {
        return static_cast<RkSysError>(rk::RkWriteFileReplacing(path, data));
    }

    RkSysError ReadHostFile(const std::string& path, std::uint64_t maxBytes,
                            std::vector<std::uint8_t>& data, std::uint64_t& fileSize) override {
        // A file over the limit is not an error: with maxBytes 4, a 10-byte file gives 4 bytes of
        // data and a fileSize of 10, which is how the caller can tell it was cut.
        return static_cast<RkSysError>(rk::RkReadFileBounded(path, maxBytes, data, fileSize));
    }

    RkSysError QueryHostFreeBytes(const std::string& path, std::uint64_t& freeBytes) override {
        freeBytes = 0;
        {
            const std::lock_guard lock(m_host.m_mutex);
            // Tests whether a value is set, not its size, so 0 reports a full disk. The path is
            // not looked at in this case.
            if (m_host.m_hostFreeBytes) {
                freeBytes = *m_host.m_hostFreeBytes;
                return kSysOk;
            }
        }
        std::error_code ec;
        const fs::space_info space = fs::space(path, ec);
        if (ec) {
            return Code(ec);
        }
        freeBytes = space.available;
        return kSysOk;
    }

    RkSysError RemoveHostPath(const std::string& path) override {
        return static_cast<RkSysError>(rk::RkRemovePath(path));
    }

    RkSysError RenameHostPath(const std::string& from, const std::string& to) override {
        std::error_code ec;
        // Looks at the name itself without following a link, so even a dangling link counts as
        // taken. Without this test, a rename on POSIX would silently replace an existing file.
        if (fs::exists(fs::symlink_status(to, ec))) {
            return kSysErrExists;
        }
        fs::rename(from, to, ec);
        return Code(ec);
    }

    RkSysError CreateHostFile(const std::string& path,
                              std::unique_ptr<IRkHostFile>& file) override {
        return RkCreatePlainFile(path, file);
    }

private:
    // Not owned: the host must outlive this object, which uses its mutex and settings.
    CRkSimHost& m_host;
};

std::unique_ptr<IRkHostFiles> CRkSimHost::MakeFiles() {
    return std::make_unique<CFiles>(*this);
}

}  // namespace rk
