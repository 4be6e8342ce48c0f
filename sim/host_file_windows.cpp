#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <filesystem>

#include "sim/host_file.h"

namespace rksim {
namespace {

std::string LastError() {
    return "system error " + std::to_string(::GetLastError());
}

OVERLAPPED At(std::uint64_t offset) {
    OVERLAPPED o{};
    o.Offset = static_cast<DWORD>(offset);
    o.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return o;
}

constexpr std::size_t kMaxPiece = 1U << 30;  // ReadFile and WriteFile take a 32-bit count

}  // namespace

HostFile::~HostFile() {
    Close();
}

bool HostFile::Open(const std::string& path, bool create, std::string& error) {
    Close();
    const std::filesystem::path native(path);
    HANDLE h = ::CreateFileW(native.c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             create ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = "cannot open " + path + ": " + LastError();
        return false;
    }
    // Sparse where the file system allows it, so that a large erased drive costs no space; the
    // bytes read the same either way.
    DWORD returned = 0;
    (void)::DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
    m_handle = h;
    return true;
}

void HostFile::Close() {
    if (m_handle != nullptr) {
        ::CloseHandle(static_cast<HANDLE>(m_handle));
    }
    m_handle = nullptr;
}

bool HostFile::IsOpen() const {
    return m_handle != nullptr;
}

bool HostFile::ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) const {
    std::size_t done = 0;
    while (done < out.size()) {
        const auto piece = static_cast<DWORD>(std::min(kMaxPiece, out.size() - done));
        OVERLAPPED o = At(offset + done);
        DWORD n = 0;
        if (!::ReadFile(static_cast<HANDLE>(m_handle), out.data() + done, piece, &n, &o) ||
            n == 0) {
            return false;
        }
        done += n;
    }
    return true;
}

bool HostFile::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const auto piece = static_cast<DWORD>(std::min(kMaxPiece, data.size() - done));
        OVERLAPPED o = At(offset + done);
        DWORD n = 0;
        if (!::WriteFile(static_cast<HANDLE>(m_handle), data.data() + done, piece, &n, &o) ||
            n == 0) {
            return false;
        }
        done += n;
    }
    return true;
}

bool HostFile::Resize(std::uint64_t size) {
    FILE_END_OF_FILE_INFO info{};
    info.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    return m_handle != nullptr &&
           ::SetFileInformationByHandle(static_cast<HANDLE>(m_handle), FileEndOfFileInfo, &info,
                                        sizeof info) != 0;
}

bool HostFile::Length(std::uint64_t& size) const {
    LARGE_INTEGER length{};
    if (m_handle == nullptr || !::GetFileSizeEx(static_cast<HANDLE>(m_handle), &length)) {
        return false;
    }
    size = static_cast<std::uint64_t>(length.QuadPart);
    return true;
}

bool HostFile::NextData(std::uint64_t, std::uint64_t, std::uint64_t&) const {
    return false;  // players saved before the map were made on systems with POSIX holes
}

bool HostFile::NextHole(std::uint64_t, std::uint64_t, std::uint64_t&) const {
    return false;
}

bool ReplaceHostFile(const std::string& from, const std::string& to, std::string& error) {
    const std::filesystem::path source(from);
    const std::filesystem::path target(to);
    // Windows refuses to replace a file that is open, whatever sharing it was opened with;
    // another process's look at the player's state (its watch reads the file after each change)
    // holds it for a moment only, so the replace is tried again for up to 200 ms.
    constexpr int kTries = 20;
    constexpr DWORD kPauseMs = 10;
    for (int attempt = 1;; ++attempt) {
        if (::MoveFileExW(source.c_str(), target.c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return true;
        }
        const DWORD code = ::GetLastError();
        if ((code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION) || attempt == kTries) {
            error = "cannot replace " + to + ": system error " + std::to_string(code);
            return false;
        }
        ::Sleep(kPauseMs);
    }
}

}  // namespace rksim
