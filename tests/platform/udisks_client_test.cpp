// The disk-service client's typed answers against a private system bus, with and without the
// lane's stand-in service (a mount itself needs a real disk: the VM lane does that).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/linux/udisks_client.h"

namespace fs = std::filesystem;
using rk::linuxhost::DiskServiceMount;
using rk::linuxhost::DiskServiceUnmount;

namespace {

// Starts argv[0] as a child process and returns its pid at once, without waiting for the program
// to be ready. If fork fails the result is -1, which Stop ignores.
pid_t Spawn(const std::vector<std::string>& argv) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> args;
        for (const auto& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        // execv finds the end of the argument list by this null pointer. It returns only on
        // failure, and then _exit ends the child without running the test process's exit handlers.
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

void Stop(pid_t pid) {
    // The guard matters because kill with -1 would signal every process this user may signal. The
    // wait then reaps the child, so no zombie outlasts the test.
    if (pid > 0) {
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
}

class DiskServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "rk-disksvc-XXXXXX").string();
        m_dir = ::mkdtemp(pattern.data());
        m_socket = (m_dir / "bus").string();
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + m_socket).c_str(), 1);
    }
    void TearDown() override {
        // The service goes first, while its bus is still up, and the directory holding the socket
        // and log goes last.
        Stop(m_service);
        Stop(m_bus);
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    void StartBus() {
        m_bus = Spawn({"/usr/bin/dbus-daemon", "--nofork", "--config-file=" RK_SYSTEM_BUS_CONF,
                       "--address=unix:path=" + m_socket});
        WaitFor([&] { return fs::exists(m_socket); });
    }
    void StartService() {
        // An answer of ENOENT proves the service is reachable, since a bus without it gives
        // ENOSYS.
        m_service = Spawn({RK_DISKSVC, "--log", (m_dir / "log").string()});
        // Up once it answers for a device it does not know.
        WaitFor([] { return DiskServiceUnmount("/dev/sdzz9", 1000) == ENOENT; });
    }
    template <class Ready>
    void WaitFor(Ready ready) {
        // Sleeps add up to at most 200 x 25 ms = 5 s, plus whatever time the checks take.
        for (int i = 0; i < 200 && !ready(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        ASSERT_TRUE(ready());
    }

    fs::path m_dir;
    std::string m_socket;
    pid_t m_bus = -1;
    pid_t m_service = -1;
};

// Both stages must give the same code: first no socket exists at all, then the bus runs but nobody
// on it offers the service.
TEST_F(DiskServiceTest, NoBusOrNoServiceIsNotSupported) {
    EXPECT_EQ(DiskServiceMount("/dev/sdb1", 2000), ENOSYS);
    StartBus();
    EXPECT_EQ(DiskServiceMount("/dev/sdb1", 2000), ENOSYS);
    EXPECT_EQ(DiskServiceUnmount("/dev/sdb1", 2000), ENOSYS);
}

TEST_F(DiskServiceTest, ADeviceTheServiceDoesNotKnowIsNotFound) {
    StartBus();
    StartService();
    EXPECT_EQ(DiskServiceMount("/dev/sdzz9", 2000), ENOENT);
    EXPECT_EQ(DiskServiceMount("/dev/../etc/passwd", 2000), ENOENT);
    EXPECT_EQ(DiskServiceUnmount("/dev/null", 2000), ENOENT);
}

}  // namespace
