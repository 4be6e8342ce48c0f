// The file calls every host's files go through, on the system the suite runs on: binary bytes
// come back as written, a rename replaces the file it lands on, folders are removed only empty,
// and a file open for reading can still be renamed and removed (a loaded firmware image, a test
// that clears its folder) — the places where Windows differs from POSIX unless asked.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/system/fd_io.h"

namespace {

namespace fs = std::filesystem;

class FdIoTest : public ::testing::Test {
protected:
    void SetUp() override {
        static std::atomic<int> counter{0};
        m_dir = fs::temp_directory_path() /
                ("rk-fdio-" + std::to_string(rk::RkProcessId()) + "-" + std::to_string(counter++));
        fs::create_directories(m_dir);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    std::string Path(const char* name) const { return (m_dir / name).string(); }

    void Write(const std::string& path, const std::vector<std::uint8_t>& bytes) {
        int fd = -1;
        ASSERT_EQ(rk::RkOpenFileForWrite(path, fd), 0);
        EXPECT_EQ(rk::RkWriteFully(fd, bytes), 0);
        EXPECT_EQ(rk::RkSyncFile(fd), 0);
        EXPECT_EQ(rk::RkCloseFile(fd), 0);
    }
    std::vector<std::uint8_t> Read(const std::string& path) {
        int fd = -1;
        std::vector<std::uint8_t> bytes;
        EXPECT_EQ(rk::RkOpenFileForRead(path, fd), 0);
        if (fd < 0) {
            return bytes;
        }
        std::uint64_t size = 0;
        EXPECT_EQ(rk::RkFileSize(fd, size), 0);
        bytes.resize(static_cast<std::size_t>(size));
        EXPECT_EQ(rk::RkReadFully(fd, bytes), 0);
        EXPECT_EQ(rk::RkCloseFile(fd), 0);
        return bytes;
    }

    fs::path m_dir;
};

// Line ends, end-of-file marks and NULs are bytes like any other.
const std::vector<std::uint8_t> kAwkwardBytes = {'a', '\n', '\r', '\n', 0x1A, 0x00, 0xFF, '\n'};

TEST_F(FdIoTest, BytesComeBackAsWritten) {
    Write(Path("f.bin"), kAwkwardBytes);
    EXPECT_EQ(fs::file_size(Path("f.bin")), kAwkwardBytes.size());
    EXPECT_EQ(Read(Path("f.bin")), kAwkwardBytes);
}

TEST_F(FdIoTest, AReadPastTheEndIsAnError) {
    Write(Path("short"), {1, 2, 3});
    int fd = -1;
    ASSERT_EQ(rk::RkOpenFileForRead(Path("short"), fd), 0);
    std::vector<std::uint8_t> more(4);
    EXPECT_EQ(rk::RkReadFully(fd, more), EIO);
    EXPECT_EQ(rk::RkCloseFile(fd), 0);
    EXPECT_EQ(rk::RkOpenFileForRead(Path("missing"), fd), ENOENT);
}

TEST_F(FdIoTest, AFolderIsNoFileToRead) {
    fs::create_directories(m_dir / "folder");
    int fd = -1;
    int error = rk::RkOpenFileForRead(Path("folder"), fd);
    if (error == 0) {  // POSIX opens a folder; its read is refused
        std::vector<std::uint8_t> byte(1);
        error = rk::RkReadFully(fd, byte);
        EXPECT_EQ(rk::RkCloseFile(fd), 0);
    }
    EXPECT_EQ(error, EISDIR);
}

TEST_F(FdIoTest, ARenameReplacesTheFileItLandsOn) {
    Write(Path("new"), {1, 2});
    Write(Path("old"), {9, 9, 9});
    ASSERT_EQ(rk::RkReplaceFile(Path("new"), Path("old")), 0);
    EXPECT_FALSE(fs::exists(Path("new")));
    EXPECT_EQ(Read(Path("old")), (std::vector<std::uint8_t>{1, 2}));
    EXPECT_EQ(rk::RkReplaceFile(Path("new"), Path("old")), ENOENT);
}

TEST_F(FdIoTest, FoldersAreRemovedOnlyWhenEmpty) {
    fs::create_directories(m_dir / "full" / "inner");
    fs::create_directories(m_dir / "empty");
    EXPECT_EQ(rk::RkRemovePath(Path("empty")), 0);
    EXPECT_FALSE(fs::exists(Path("empty")));
    EXPECT_NE(rk::RkRemovePath(Path("full")), 0);
    EXPECT_TRUE(fs::exists(m_dir / "full" / "inner"));
    Write(Path("file"), {1});
    EXPECT_EQ(rk::RkRemovePath(Path("file")), 0);
    EXPECT_EQ(rk::RkRemovePath(Path("file")), ENOENT);
}

TEST_F(FdIoTest, AFileOpenForReadingCanBeRenamedAndRemoved) {
    Write(Path("image"), kAwkwardBytes);
    int fd = -1;
    ASSERT_EQ(rk::RkOpenFileForRead(Path("image"), fd), 0);
    EXPECT_EQ(rk::RkReplaceFile(Path("image"), Path("moved")), 0);
    EXPECT_TRUE(fs::exists(Path("moved")));
    // The open file is still the one read.
    std::vector<std::uint8_t> bytes(kAwkwardBytes.size());
    EXPECT_EQ(rk::RkReadFully(fd, bytes), 0);
    EXPECT_EQ(bytes, kAwkwardBytes);
    EXPECT_EQ(rk::RkRemovePath(Path("moved")), 0);
    EXPECT_EQ(rk::RkCloseFile(fd), 0);
    EXPECT_FALSE(fs::exists(Path("moved")));
}

TEST_F(FdIoTest, TransfersAtOffsetsAndResizing) {
    int fd = -1;
    ASSERT_EQ(rk::RkOpenFileForUpdate(Path("disk"), false, fd), ENOENT);
    ASSERT_EQ(rk::RkOpenFileForUpdate(Path("disk"), true, fd), 0);
    ASSERT_EQ(rk::RkResizeFile(fd, 8192), 0);
    const std::vector<std::uint8_t> sector = {'\n', 0x1A, 0xFF, 0x00};
    EXPECT_EQ(rk::RkWriteFullyAt(fd, 4094, sector), 0);
    std::vector<std::uint8_t> back(6);
    EXPECT_EQ(rk::RkReadFullyAt(fd, 4093, back), 0);
    EXPECT_EQ(back, (std::vector<std::uint8_t>{0, '\n', 0x1A, 0xFF, 0x00, 0}));
    std::vector<std::uint8_t> beyond(2);
    EXPECT_EQ(rk::RkReadFullyAt(fd, 8191, beyond), EIO);
    std::uint64_t size = 0;
    EXPECT_EQ(rk::RkFileSize(fd, size), 0);
    EXPECT_EQ(size, 8192U);
    ASSERT_EQ(rk::RkResizeFile(fd, 4096), 0);
    EXPECT_EQ(rk::RkFileSize(fd, size), 0);
    EXPECT_EQ(size, 4096U);
    EXPECT_EQ(rk::RkCloseFile(fd), 0);
    // Opened again without `create`, the bytes are kept.
    ASSERT_EQ(rk::RkOpenFileForUpdate(Path("disk"), false, fd), 0);
    std::vector<std::uint8_t> kept(2);
    EXPECT_EQ(rk::RkReadFullyAt(fd, 4094, kept), 0);
    EXPECT_EQ(kept, (std::vector<std::uint8_t>{'\n', 0x1A}));
    EXPECT_EQ(rk::RkCloseFile(fd), 0);
}

}  // namespace
