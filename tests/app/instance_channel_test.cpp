// The channel between a second copy and the running one: a running copy of this user's is
// reached and answers; another user's process that answers on the same path is not obeyed.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/instance_channel.h"

namespace {

namespace fs = std::filesystem;

class InstanceChannelTest : public ::testing::Test {
protected:
    InstanceChannelTest() {
        static std::atomic<int> counter{0};
        m_dir = fs::temp_directory_path() /
                ("rkchan" + std::to_string(::getpid()) + "n" + std::to_string(counter++));
        fs::create_directories(m_dir);
    }
    ~InstanceChannelTest() override {
        if (m_squatter > 0) {
            ::kill(m_squatter, SIGTERM);
            ::waitpid(m_squatter, nullptr, 0);
        }
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }

    // Starts the squatter as user 65534 on `lock` and `socket`; true once it serves. It runs
    // from a copy in the test's folder: the build tree may lie where that user cannot go.
    bool StartSquatter(const std::string& lock, const std::string& socket) {
        const std::string program = (m_dir / "squatter").string();
        std::error_code ec;
        fs::copy_file(RK_SQUATTER, program, ec);
        if (ec) {
            return false;
        }
        int out[2];
        if (::pipe(out) != 0) {
            return false;
        }
        m_squatter = ::fork();
        if (m_squatter == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            // Without the sanitizers' options: their files may lie where that user cannot go.
            ::execlp("setpriv", "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--",
                     "env", "-u", "ASAN_OPTIONS", "-u", "LSAN_OPTIONS", "-u", "UBSAN_OPTIONS",
                     program.c_str(), lock.c_str(), socket.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        char text[8] = {};
        const ssize_t got = ::read(out[0], text, 5);
        ::close(out[0]);
        return m_squatter > 0 && got == 5 && std::string(text, 5) == "ready";
    }

    fs::path m_dir;
    pid_t m_squatter = -1;
};

TEST_F(InstanceChannelTest, OnlyAnAnswerOfThisUsersOwnCounts) {
    const std::string path = (m_dir / "own.sock").string();
    {
        rk::app::CRkUnixInstanceChannel running(path);
        int asked = 0;
        ASSERT_TRUE(running.Listen([&asked] {
            ++asked;
            return true;
        }));
        EXPECT_TRUE(rk::app::CRkUnixInstanceChannel(path).AskToComeForward());
        EXPECT_EQ(asked, 1);
    }

    if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0) {
        GTEST_SKIP() << "needs root and setpriv, to run another user's process";
    }
    const fs::path open = m_dir / "open";
    fs::create_directory(open);
    fs::permissions(open, fs::perms::all);
    const std::string theirs = (open / "theirs.sock").string();
    ASSERT_TRUE(StartSquatter((open / "theirs.lock").string(), theirs));
    EXPECT_FALSE(rk::app::CRkUnixInstanceChannel(theirs).AskToComeForward());
}

}  // namespace
