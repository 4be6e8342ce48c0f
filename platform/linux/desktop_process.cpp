/*
 * Runs a tool with posix_spawn, can collect its standard output through a pipe, then waits for it
 * and folds the outcome into one result; a separate lookup finds a tool in given directories.
 * Small owner classes release the spawn actions and pipe ends on each early return. The order
 * within a run matters: spawn, close our write end, read to the end, and only then wait.
 */
#include "platform/linux/desktop_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

extern char** environ;

namespace rk::desktop {
namespace {

// Destroys the action list only when its initialisation succeeded, so callers check Ok() before
// using Get().
class SpawnActions {
public:
    SpawnActions() { m_ok = ::posix_spawn_file_actions_init(&m_actions) == 0; }
    ~SpawnActions() {
        if (m_ok) {
            ::posix_spawn_file_actions_destroy(&m_actions);
        }
    }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;

    bool Ok() const { return m_ok; }
    posix_spawn_file_actions_t* Get() { return &m_actions; }

private:
    posix_spawn_file_actions_t m_actions{};
    bool m_ok = false;
};

// Sole owner of a descriptor; a negative value means none, which is how a run without capture
// leaves both pipe ends.
class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { Reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return m_fd; }
    void Reset(int fd = -1) {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = fd;
    }

private:
    int m_fd;
};

// Keeps the first `limit` bytes and drains the rest so that the child never blocks on a full pipe.
void ReadAll(int fd, std::size_t limit, std::string& out) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        // With a limit of 5000 and reads of 4096 bytes, the first is kept whole, the second adds
        // 904, and later ones add nothing while the loop goes on to the end of the stream.
        const std::size_t room = limit > out.size() ? limit - out.size() : 0;
        out.append(buffer, std::min(room, static_cast<std::size_t>(n)));
    }
}

}  // namespace

RkProcessResult RunProcess(const std::vector<std::string>& argv, const RkProcessOptions& options) {
    RkProcessResult result;
    if (argv.empty() || argv[0].empty()) {
        result.spawnError = EINVAL;
        return result;
    }
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);

    SpawnActions actions;
    if (!actions.Ok()) {
        result.spawnError = ENOMEM;
        return result;
    }
    int pipeFds[2] = {-1, -1};
    const bool capture = options.captureLimit > 0;
    // Close-on-exec keeps the original pipe ends out of the child; the copy that dup2 puts on
    // descriptor 1 does not carry the flag and survives.
    if (capture && ::pipe2(pipeFds, O_CLOEXEC) != 0) {
        result.spawnError = errno;
        return result;
    }
    Fd readEnd(pipeFds[0]);
    Fd writeEnd(pipeFds[1]);
    ::posix_spawn_file_actions_addopen(actions.Get(), 0, "/dev/null", O_RDONLY, 0);
    if (capture) {
        ::posix_spawn_file_actions_adddup2(actions.Get(), writeEnd.Get(), 1);
    } else {
        ::posix_spawn_file_actions_addopen(actions.Get(), 1, "/dev/null", O_WRONLY, 0);
    }
    if (options.quietErrors) {
        ::posix_spawn_file_actions_addopen(actions.Get(), 2, "/dev/null", O_WRONLY, 0);
    }

    pid_t pid = 0;
    const bool lookUp = argv[0].find('/') == std::string::npos;
    const int rc = lookUp
                       ? ::posix_spawnp(&pid, args[0], actions.Get(), nullptr, args.data(), environ)
                       : ::posix_spawn(&pid, args[0], actions.Get(), nullptr, args.data(), environ);
    // End of file comes only when no write end is open any more; with ours still open, ReadAll
    // would never return.
    writeEnd.Reset();
    if (rc != 0) {
        result.spawnError = rc;
        return result;
    }
    if (capture) {
        ReadAll(readEnd.Get(), options.captureLimit, result.output);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            result.spawnError = errno;
            return result;
        }
    }
    if (WIFEXITED(status)) {
        result.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        // A child ended by SIGKILL (9) gives 137, as a shell would report it.
        result.exitStatus = 128 + WTERMSIG(status);
    }
    return result;
}

std::string FindExecutableIn(std::string_view name, std::span<const std::string_view> dirs) {
    if (name.empty() || name.find('/') != std::string_view::npos) {
        return {};
    }
    for (std::string_view dir : dirs) {
        std::string path(dir);
        path += '/';
        path += name;
        struct stat st {};
        // The regular-file test is needed because a directory passes X_OK too, where it means the
        // right to search.
        if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(path.c_str(), X_OK) == 0) {
            return path;
        }
    }
    return {};
}

}  // namespace rk::desktop
