// The terminal's input on Windows: bytes and the end of a pipe come through, and a stop ends a
// read that is waiting on a pipe nobody writes to (the front end's teardown), or one not yet
// begun.
#include "app/input_wait.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <chrono>
#include <cstring>
#include <future>

namespace {

using rk::app::CRkInputWait;

struct Pipe {
    Pipe() {
        HANDLE readEnd = nullptr;
        EXPECT_TRUE(::CreatePipe(&readEnd, &write, nullptr, 0));
        fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(readEnd), _O_RDONLY | _O_BINARY);
    }
    ~Pipe() {
        CloseWrite();
        ::_close(fd);
    }
    void Write(const char* text) {
        DWORD put = 0;
        ASSERT_TRUE(::WriteFile(write, text, static_cast<DWORD>(std::strlen(text)), &put, nullptr));
    }
    void CloseWrite() {
        if (write != nullptr) {
            ::CloseHandle(write);
            write = nullptr;
        }
    }
    HANDLE write = nullptr;
    int fd = -1;
};

TEST(InputWaitWinTest, BytesThenTheEndOfThePipe) {
    Pipe pipe;
    pipe.Write("q\n");
    pipe.CloseWrite();
    CRkInputWait wait(pipe.fd);
    char c = 0;
    ASSERT_EQ(wait.ReadByte(c), CRkInputWait::Got::kByte);
    EXPECT_EQ(c, 'q');
    ASSERT_EQ(wait.ReadByte(c), CRkInputWait::Got::kByte);
    EXPECT_EQ(c, '\n');
    EXPECT_EQ(wait.ReadByte(c), CRkInputWait::Got::kEnd);
}

TEST(InputWaitWinTest, AStopEndsAWaitingRead) {
    Pipe pipe;
    CRkInputWait wait(pipe.fd);
    auto reading = std::async(std::launch::async, [&wait] {
        char c = 0;
        return wait.ReadByte(c);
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

TEST(InputWaitWinTest, AStopBeforeTheReadIsKept) {
    Pipe pipe;
    pipe.Write("x");
    CRkInputWait wait(pipe.fd);
    wait.Stop();
    char c = 0;
    EXPECT_EQ(wait.ReadByte(c), CRkInputWait::Got::kStopped);
}

}  // namespace
