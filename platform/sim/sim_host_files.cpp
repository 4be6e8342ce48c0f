// The simulated host's own files: the machine's real files, in a program data folder that the
// test (or the demo) chooses, so that no run touches the user's own data folder.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/sim/sim_host.h"
#include "platform/system/fd_io.h"
#include "platform/system/plain_file.h"

namespace rk {

namespace fs = std::filesystem;

namespace {

RkSysError Code(const std::error_code& ec) {
    return ec ? static_cast<RkSysError>(ec.value()) : kSysOk;
}

// Writes all of `data` to a new descriptor and flushes it; 0 or an errno value.
int WriteAllSynced(int fd, std::span<const std::uint8_t> data) {
    const int error = rk::RkWriteFully(fd, data);
    return error != 0 ? error : rk::RkSyncFile(fd);
}

}  // namespace

void CRkSimHost::SetProgramDataFolder(std::string path) {
    const std::lock_guard lock(m_mutex);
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
        fs::create_directories(path, ec);
        return Code(ec);
    }

    RkSysError ListHostFolder(const std::string& path, std::vector<RkFileEntry>& entries) override {
        entries.clear();
        std::error_code ec;
        fs::directory_iterator it(path, ec);
        if (ec) {
            return Code(ec);
        }
        for (const fs::directory_entry& e : it) {
            RkFileEntry entry;
            entry.name = e.path().filename().string();
            const fs::file_status status = e.symlink_status(ec);
            entry.isLink = fs::is_symlink(status);
            entry.isDirectory = !entry.isLink && fs::is_directory(status);
            if (!entry.isLink && fs::is_regular_file(status)) {
                entry.size = e.file_size(ec);
            }
            entries.push_back(std::move(entry));
        }
        std::sort(entries.begin(), entries.end(),
                  [](const RkFileEntry& a, const RkFileEntry& b) { return a.name < b.name; });
        return kSysOk;
    }

    RkSysError MakeHostFolder(const std::string& path) override {
        std::error_code ec;
        fs::create_directory(path, ec);
        return Code(ec);
    }

    RkSysError WriteHostFile(const std::string& path, std::span<const std::uint8_t> data) override {
        const std::string part = path + ".part";
        int fd = -1;
        if (const int failed = rk::RkOpenFileForWrite(part, fd); failed != 0) {
            return static_cast<RkSysError>(failed);
        }
        int error = WriteAllSynced(fd, data);
        if (const int closed = rk::RkCloseFile(fd); closed != 0 && error == 0) {
            error = closed;
        }
        if (error == 0) {
            error = rk::RkReplaceFile(part, path);
        }
        if (error != 0) {
            (void)rk::RkRemovePath(part);
        }
        return static_cast<RkSysError>(error);
    }

    RkSysError ReadHostFile(const std::string& path, std::uint64_t maxBytes,
                            std::vector<std::uint8_t>& data, std::uint64_t& fileSize) override {
        data.clear();
        fileSize = 0;
        int fd = -1;
        if (const int failed = rk::RkOpenFileForRead(path, fd); failed != 0) {
            return static_cast<RkSysError>(failed);
        }
        int error = rk::RkFileSize(fd, fileSize);
        if (error == 0) {
            data.resize(static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, maxBytes)));
            error = rk::RkReadFully(fd, data);
        }
        (void)rk::RkCloseFile(fd);
        if (error != 0) {
            data.clear();
        }
        return static_cast<RkSysError>(error);
    }

    RkSysError QueryHostFreeBytes(const std::string& path, std::uint64_t& freeBytes) override {
        freeBytes = 0;
        {
            const std::lock_guard lock(m_host.m_mutex);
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
    CRkSimHost& m_host;
};

std::unique_ptr<IRkHostFiles> CRkSimHost::MakeFiles() {
    return std::make_unique<CFiles>(*this);
}

}  // namespace rk
