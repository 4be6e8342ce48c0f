// Another user's process squatting the names a copy of rkupdater may look for: it holds a lock
// on LOCK (made when missing, mode 0644) and answers "ok" to every request on a socket at SOCK,
// as a running copy that came to the front would.
//   instance_squatter LOCK SOCK
// Prints "ready" once both are in place, then serves until it is killed.
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fcntl.h>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: instance_squatter LOCK SOCK\n");
        return 2;
    }
    const int lock = ::open(argv[1], O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0 || ::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (std::strlen(argv[2]) >= sizeof address.sun_path) {
        return 1;
    }
    std::strcpy(address.sun_path, argv[2]);
    ::unlink(argv[2]);
    const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (server < 0 || ::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(argv[2], 0777) != 0 || ::listen(server, 8) != 0) {
        std::perror(argv[2]);
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        const int client = ::accept(server, nullptr, nullptr);
        if (client < 0) {
            continue;
        }
        char request[16];
        [[maybe_unused]] const ssize_t got = ::read(client, request, sizeof request);
        [[maybe_unused]] const ssize_t put = ::write(client, "ok\n", 3);
        ::close(client);
    }
}
