/*
 * Checks the bytes of the log file: the stamp before an entry, the CR LF line ends, the
 * replacement of an earlier log and the result when the file cannot be opened. The fixture gives
 * its tests a directory of their own as working directory, so relative names land there, and a
 * fixed clock makes the expected text exact.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/logger.h"

namespace fs = std::filesystem;

namespace {

std::tm FixedTime() {
    std::tm t{};
    t.tm_year = 108;  // 2008
    t.tm_mon = 10;    // November
    t.tm_mday = 9;
    t.tm_hour = 16;
    t.tm_min = 33;
    t.tm_sec = 19;
    return t;
}

std::string ReadAll(const fs::path& p) {
    // Binary mode keeps the CR bytes, which text mode on Windows would drop before the comparison.
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("rk_logger_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        old_ = fs::current_path();
        fs::current_path(dir_);
    }
    void TearDown() override {
        // Leave the directory before removing it, because some systems refuse to delete the
        // current directory.
        fs::current_path(old_);
        fs::remove_all(dir_);
    }
    static CRkLogger::Clock Fixed() {
        return [] { return std::optional<std::tm>(FixedTime()); };
    }
    fs::path dir_, old_;
};

}  // namespace

TEST(LoggerTimeStampTest, Format) {
    EXPECT_EQ(CRkLogger::FormatTimeStamp(FixedTime()), "11/09/08 16:33:19");
    std::tm t{};
    // tm_year counts from 1900 and tm_mon from 0, so 126 and 0 print as year 26 and month 01.
    t.tm_year = 126;
    t.tm_mon = 0;
    t.tm_mday = 1;
    EXPECT_EQ(CRkLogger::FormatTimeStamp(t), "01/01/26 00:00:00");
}

TEST_F(LoggerTest, DisabledWritesNothing) {
    CRkLogger log("", false, Fixed());
    // A disabled logger reports the open error here, yet Log returns 0; an enabled logger whose
    // file cannot be opened returns the error from Log as well.
    EXPECT_EQ(log.GetErrorCode(), RKERR_FW_FILE_OPEN);
    EXPECT_EQ(log.Log("hello"), 0);
    EXPECT_FALSE(fs::exists(CRkLogger::kDefaultFileName));
}

TEST_F(LoggerTest, DefaultNameEntriesAndLineEnds) {
    {
        CRkLogger log("", true, Fixed());
        EXPECT_EQ(log.GetErrorCode(), 0);
        EXPECT_EQ(log.Log("first"), 0);
        EXPECT_EQ(log.Log("message\ndetails\nmore"), 0);
        // Flushed at once: readable while the logger is still open.
        EXPECT_EQ(ReadAll(CRkLogger::kDefaultFileName),
                  "11/09/08 16:33:19: first\r\n"
                  "11/09/08 16:33:19: message\r\ndetails\r\nmore\r\n");
    }
}

TEST_F(LoggerTest, EachRunReplacesThePreviousLog) {
    {
        CRkLogger log("run.log", true, Fixed());
        log.Log("one");
    }
    {
        CRkLogger log("run.log", true, Fixed());
        log.Log("two");
    }
    EXPECT_EQ(ReadAll("run.log"), "11/09/08 16:33:19: two\r\n");
}

TEST_F(LoggerTest, MissingTimeGivesEntryWithoutStamp) {
    CRkLogger log("x.log", true, [] { return std::optional<std::tm>(); });
    log.Log("bare");
    EXPECT_EQ(ReadAll("x.log"), "bare\r\n");
}

TEST_F(LoggerTest, UnopenableFileStaysQuiet) {
    // A directory already holds the name, so opening it as a file for writing fails whatever
    // rights the user has.
    fs::create_directory("taken");
    CRkLogger log("taken", true, Fixed());
    EXPECT_EQ(log.GetErrorCode(), RKERR_FW_FILE_OPEN);
    EXPECT_EQ(log.Log("lost"), RKERR_FW_FILE_OPEN);
    EXPECT_TRUE(fs::is_directory("taken"));
}

TEST_F(LoggerTest, ThreadsNeverInterleaveEntries) {
    constexpr int kThreads = 4;
    constexpr int kEntries = 200;
    {
        CRkLogger log("mt.log", true, Fixed());
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&log, t] {
                const std::string text(100, static_cast<char>('a' + t));
                for (int i = 0; i < kEntries; ++i) {
                    log.Log(text);
                }
            });
        }
        // The threads hold a reference to log, so they must end before it leaves the scope.
        for (auto& th : threads) {
            th.join();
        }
    }
    std::istringstream in(ReadAll("mt.log"));
    std::string line;
    int lines = 0;
    while (std::getline(in, line)) {
        ++lines;
        // 17 stamp characters, 2 for the colon and space, 100 letters and the CR that getline
        // leaves make 120, so the body starts at offset 19.
        ASSERT_EQ(line.size(), 17u + 2 + 100 + 1) << line;
        EXPECT_EQ(line.back(), '\r');
        const std::string body = line.substr(19, 100);
        EXPECT_EQ(body, std::string(100, body[0]));
    }
    EXPECT_EQ(lines, kThreads * kEntries);
}
