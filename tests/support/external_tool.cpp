#include "tests/support/external_tool.h"

#ifndef _WIN32
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>

#ifndef _WIN32
extern char** environ;
#endif

namespace rksim {
namespace {

struct ToolPackageRow {
    std::string_view program;
    std::string_view package;
};

// Made at configure time from the package lists; the empty row ends the table.
constexpr ToolPackageRow kToolPackages[] = {
#include "tool_packages.inc"
    {},
};

// Says once per program and process that it is missing: a test or rksim may go on to fail in
// ways that no longer show the cause.
void ReportMissing(const std::string& program, const std::string& message) {
    static std::mutex mutex;
    static std::set<std::string> reported;
    const std::lock_guard<std::mutex> lock(mutex);
    if (reported.insert(program).second) {
        std::fprintf(stderr, "%s\n", message.c_str());
    }
}

#ifndef _WIN32
std::string FindProgram(const std::string& name) {
    if (name.find('/') != std::string::npos) {
        return name;
    }
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    path += ":/usr/sbin:/sbin";
    std::string_view rest = path;
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const std::string dir(rest.substr(0, colon));
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        const std::string candidate = dir + "/" + name;
        if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}
#endif

}  // namespace

std::string_view ToolPackage(std::string_view program) {
    for (const ToolPackageRow& row : kToolPackages) {
        if (row.program == program) {
            return row.package;
        }
    }
    return {};
}

std::string MissingToolMessage(std::string_view program) {
    const std::string name(program);
    const std::string_view package = ToolPackage(program);
    if (package.empty()) {
        return "tool " + name +
               " missing: no list in scripts/packages.d names its Debian package; add it there";
    }
    return "tool " + name + " missing: install the Debian package " + std::string(package) +
           " (scripts/setup.sh installs every listed package)";
}

ToolRun RunTool(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    ToolRun run;
    if (argv.empty()) {
        return run;
    }
#ifdef _WIN32
    // The outside checks are Linux programs; a Windows build does not start them.
    (void)env;
    (void)ReportMissing;
    run.output = argv[0] + ": outside programs are run on Linux only";
    return run;
#else
    const std::string program = FindProgram(argv[0]);
    if (program.empty()) {
        run.output = MissingToolMessage(argv[0]);
        ReportMissing(argv[0], run.output);
        return run;
    }
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return run;
    }
    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    std::vector<std::string> envStrings;
    for (char** e = environ; *e != nullptr; ++e) {
        envStrings.emplace_back(*e);
    }
    envStrings.insert(envStrings.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (auto& e : envStrings) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    const int rc =
        ::posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (rc != 0) {
        ::close(pipeFds[0]);
        run.output = argv[0] + ": cannot start";
        return run;
    }
    run.started = true;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        if (run.output.size() < (1U << 20)) {
            run.output.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
#endif
}

}  // namespace rksim
