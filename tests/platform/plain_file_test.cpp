// The files the program writes under a name the user gave (the log, the trace), through the
// host seam: only a plain file is made or emptied; a link, a FIFO, a device or a folder under
// the name is refused and left as it was, and nothing blocks on a FIFO.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/sim/sim_host.h"
#include "platform/system/plain_file.h"
#include "platform/trace/recording_host.h"

namespace {

namespace fs = std::filesystem;

class PlainFileTest : public ::testing::Test {
protected:
    PlainFileTest() {
        static std::atomic<int> counter{0};
        m_dir = fs::temp_directory_path() /
                ("rkplain" + std::to_string(::getpid()) + "n" + std::to_string(counter++));
        fs::create_directories(m_dir);
    }
    ~PlainFileTest() override {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    fs::path Path(const char* name) const { return m_dir / name; }
    static std::string Read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    static rk::RkSysError Write(rk::IRkHostFile& file, std::string_view text) {
        return file.Write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    }

    rk::CRkSimHost sim;

private:
    fs::path m_dir;
};

TEST_F(PlainFileTest, OnlyAPlainFileIsMadeOrEmptied) {
    std::ofstream(Path("target")) << "keep";
    fs::create_symlink(Path("target"), Path("link"));
    fs::create_symlink(Path("none"), Path("dangling"));
    ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(Path("read-fifo").c_str(), 0600), 0);
    // A FIFO with a reader: an open for writing would succeed there, and must not be made.
    const int reader = ::open(Path("read-fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    fs::create_directory(Path("folder"));
    const struct {
        std::string path;
        rk::RkSysError error;
    } refused[] = {
        {Path("link").string(), static_cast<rk::RkSysError>(ELOOP)},
        {Path("dangling").string(), static_cast<rk::RkSysError>(ELOOP)},
        {Path("fifo").string(), rk::kSysErrInvalid},
        {Path("read-fifo").string(), rk::kSysErrInvalid},
        {"/dev/null", rk::kSysErrInvalid},
        {Path("folder").string(), static_cast<rk::RkSysError>(EISDIR)},
        {(Path("missing") / "x").string(), rk::kSysErrNotFound},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.path);
        std::unique_ptr<rk::IRkHostFile> file;
        EXPECT_EQ(sim.Files().CreateHostFile(c.path, file), c.error);
        EXPECT_EQ(file, nullptr);
        EXPECT_FALSE(rk::RkPlainFileErrorText(c.error).empty());
    }
    char byte = 0;
    EXPECT_EQ(::read(reader, &byte, 1), 0);  // nothing was written into it
    ::close(reader);
    EXPECT_EQ(Read(Path("target")), "keep");
    EXPECT_FALSE(fs::exists(Path("none")));
    EXPECT_TRUE(fs::is_fifo(Path("fifo")));
    EXPECT_TRUE(fs::is_directory(Path("folder")));
    EXPECT_EQ(rk::RkPlainFileErrorText(static_cast<rk::RkSysError>(ELOOP)),
              "is a symbolic link, which is not followed");

    // A new name is made as the shell makes a file; a plain file there is emptied first.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    std::unique_ptr<rk::IRkHostFile> made;
    ASSERT_EQ(sim.Files().CreateHostFile(Path("new.txt").string(), made), rk::kSysOk);
    EXPECT_EQ(Write(*made, "one"), rk::kSysOk);
    EXPECT_EQ(Write(*made, " two"), rk::kSysOk);
    EXPECT_EQ(Read(Path("new.txt")), "one two");  // each write reached the system
    made.reset();
    struct stat s {};
    ASSERT_EQ(::stat(Path("new.txt").c_str(), &s), 0);
    EXPECT_EQ(s.st_mode & 0777, 0666 & ~mask);
    ASSERT_EQ(sim.Files().CreateHostFile(Path("new.txt").string(), made), rk::kSysOk);
    EXPECT_EQ(Write(*made, "3"), rk::kSysOk);
    EXPECT_EQ(Read(Path("new.txt")), "3");
}

// The trace is opened through the host it records: a link under its name is not followed.
TEST_F(PlainFileTest, ATraceIsNeverWrittenThroughALink) {
    std::ofstream(Path("target")) << "keep";
    fs::create_symlink(Path("target"), Path("run.trace"));
    rk::RkSysError error = rk::kSysOk;
    rk::trace::CRkRecordingHost recorder(sim, Path("run.trace").string(), {}, error);
    EXPECT_EQ(error, static_cast<rk::RkSysError>(ELOOP));
    EXPECT_EQ(recorder.Volumes().GetLogicalDriveMask(), sim.Volumes().GetLogicalDriveMask());
    EXPECT_EQ(Read(Path("target")), "keep");
}

}  // namespace
