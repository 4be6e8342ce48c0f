// The terminal's input wait on the system the suite runs on: bytes and the end of a pipe come
// through, and a stop ends a read that is waiting on a pipe nobody writes to (the front end's
// teardown), or one not yet begun.
#include "platform/system/input_wait.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#include <chrono>
#include <cstring>
#include <future>
#include <string>

namespace {

using rk::CRkInputWait;

// A pipe: the wait reads its read end; the test writes and closes the other.
struct Pipe {
    Pipe() {
        int ends[2] = {-1, -1};
#ifdef _WIN32
        EXPECT_EQ(::_pipe(ends, 256, _O_BINARY | _O_NOINHERIT), 0);
#else
        EXPECT_EQ(::pipe(ends), 0);
#endif
        read = ends[0];
        write = ends[1];
    }
    ~Pipe() {
        CloseWrite();
        Close(read);
    }
    void Write(const char* text) const {
        const auto n = static_cast<unsigned>(std::strlen(text));
#ifdef _WIN32
        ASSERT_EQ(::_write(write, text, n), static_cast<int>(n));
#else
        ASSERT_EQ(::write(write, text, n), static_cast<ssize_t>(n));
#endif
    }
    void CloseWrite() {
        Close(write);
        write = -1;
    }
    static void Close(int fd) {
        if (fd >= 0) {
#ifdef _WIN32
            ::_close(fd);
#else
            ::close(fd);
#endif
        }
    }
    int read = -1;
    int write = -1;
};

TEST(InputWaitTest, BytesThenTheEndOfThePipe) {
    Pipe pipe;
    pipe.Write("q\n");
    pipe.CloseWrite();
    CRkInputWait wait(pipe.read);
    char buffer[8] = {};
    std::size_t got = 0;
    std::string text;
    while (text.size() < 2 && wait.Read(buffer, got) == CRkInputWait::Got::kData) {
        text.append(buffer, got);
    }
    EXPECT_EQ(text, "q\n");
    EXPECT_EQ(wait.Read(buffer, got), CRkInputWait::Got::kEnd);
    EXPECT_EQ(got, 0u);
}

TEST(InputWaitTest, AStopEndsAWaitingRead) {
    Pipe pipe;
    CRkInputWait wait(pipe.read);
    auto reading = std::async(std::launch::async, [&wait] {
        char buffer[8] = {};
        std::size_t got = 0;
        return wait.Read(buffer, got);
    });
    // The reader is (or soon will be) inside its read; nothing ever comes.
    EXPECT_EQ(reading.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    auto stopping = std::async(std::launch::async, [&wait] { wait.Stop(); });
    const bool ended = reading.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!ended) {
        pipe.Write("z");  // frees the reader, so that the test ends with its failure
    }
    stopping.wait();
    ASSERT_TRUE(ended) << "the stop did not end the read";
    EXPECT_EQ(reading.get(), CRkInputWait::Got::kStopped);
}

TEST(InputWaitTest, AStopBeforeTheReadIsKept) {
    Pipe pipe;
    pipe.Write("x");
    CRkInputWait wait(pipe.read);
    wait.Stop();
    char buffer[8] = {};
    std::size_t got = 0;
    EXPECT_EQ(wait.Read(buffer, got), CRkInputWait::Got::kStopped);
}

}  // namespace
