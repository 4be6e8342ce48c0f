/*
 * Runs CRkLogger against files kept in memory and a clock that stands still, so every byte of an
 * entry can be compared. A test hands the logger an opener and a clock; the files the opener makes
 * append to a map in MemoryFiles, which the test then reads back by path. Both the opener and its
 * files point back to that MemoryFiles, so it has to be declared before the logger and outlive it.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/logger.h"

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

// The log's file in memory: what was written, and whether writes go through.
struct MemoryFiles {
    std::map<std::string, std::string> files;
    std::vector<std::string> opened;
    std::uint32_t openError = 0;  // set: every open fails with it

    // The closure captures this, so the MemoryFiles must stay at its address as long as a logger
    // can still open through it.
    CRkLogger::Opener Opener() {
        return
            [this](const std::string& path, std::uint32_t& error) -> std::unique_ptr<IRkLogFile> {
                // Noted before the failure check, so an empty list proves that no open was even
                // tried.
                opened.push_back(path);
                if (openError != 0) {
                    error = openError;
                    return nullptr;
                }
                // Also creates the map key, so a file opened but never written still shows up in
                // files.
                files[path].clear();  // from empty, as the host makes it
                return std::make_unique<File>(*this, path);
            };
    }

    class File final : public IRkLogFile {
    public:
        File(MemoryFiles& owner, std::string path) : m_owner(owner), m_path(std::move(path)) {}
        // No lock of its own: the logger writes one entry at a time.
        bool Write(std::string_view entry) override {
            m_owner.files[m_path] += entry;
            return true;
        }

    private:
        MemoryFiles& m_owner;
        std::string m_path;
    };
};

CRkLogger::Clock Fixed() {
    return [] { return std::optional<std::tm>(FixedTime()); };
}

}  // namespace

TEST(LoggerTimeStampTest, Format) {
    EXPECT_EQ(CRkLogger::FormatTimeStamp(FixedTime()), "11/09/08 16:33:19");
    std::tm t{};
    // tm counts years from 1900 and months from 0: 126 is 2026, shown as 26, and month 0 becomes
    // 01.
    t.tm_year = 126;
    t.tm_mon = 0;
    t.tm_mday = 1;
    EXPECT_EQ(CRkLogger::FormatTimeStamp(t), "01/01/26 00:00:00");
}

TEST(LoggerTest, DisabledWritesNothing) {
    MemoryFiles files;
    CRkLogger log("", false, files.Opener(), Fixed());
    // A disabled logger carries the open error although nothing was opened, yet Log returns 0, so
    // callers can log without asking first.
    EXPECT_EQ(log.GetErrorCode(), RKERR_FW_FILE_OPEN);
    EXPECT_EQ(log.Log("hello"), 0);
    EXPECT_TRUE(files.opened.empty());
}

TEST(LoggerTest, DefaultNameEntriesAndLineEnds) {
    MemoryFiles files;
    CRkLogger log("", true, files.Opener(), Fixed());
    EXPECT_EQ(log.GetErrorCode(), 0);
    EXPECT_EQ(files.opened, std::vector<std::string>{CRkLogger::kDefaultFileName});
    EXPECT_EQ(log.Log("first"), 0);
    // The stamp appears once per entry; inner \n become \r\n and one more \r\n closes the entry.
    EXPECT_EQ(log.Log("message\ndetails\nmore"), 0);
    // Each entry is written whole as it comes.
    EXPECT_EQ(files.files[CRkLogger::kDefaultFileName],
              "11/09/08 16:33:19: first\r\n"
              "11/09/08 16:33:19: message\r\ndetails\r\nmore\r\n");
}

TEST(LoggerTest, MissingTimeGivesEntryWithoutStamp) {
    MemoryFiles files;
    CRkLogger log("x.log", true, files.Opener(), [] { return std::optional<std::tm>(); });
    log.Log("bare");
    EXPECT_EQ(files.files["x.log"], "bare\r\n");
}

// The open's failure is kept with the system's reason, for the caller to report; the logger
// then stays quiet.
TEST(LoggerTest, UnopenableFileKeepsItsReasonAndStaysQuiet) {
    MemoryFiles files;
    files.openError = 40;
    CRkLogger log("taken", true, files.Opener(), Fixed());
    EXPECT_EQ(log.GetErrorCode(), RKERR_FW_FILE_OPEN);
    EXPECT_EQ(log.GetSystemError(), 40u);
    EXPECT_EQ(log.Log("lost"), RKERR_FW_FILE_OPEN);
    EXPECT_TRUE(files.files.empty());
}

TEST(LoggerTest, ThreadsNeverInterleaveEntries) {
    constexpr int kThreads = 4;
    constexpr int kEntries = 200;
    MemoryFiles files;
    {
        CRkLogger log("mt.log", true, files.Opener(), Fixed());
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // t is captured by value because the loop goes on changing it while the threads run.
            threads.emplace_back([&log, t] {
                const std::string text(100, static_cast<char>('a' + t));
                for (int i = 0; i < kEntries; ++i) {
                    log.Log(text);
                }
            });
        }
        for (auto& th : threads) {
            th.join();
        }
    }
    std::istringstream in(files.files["mt.log"]);
    std::string line;
    int lines = 0;
    while (std::getline(in, line)) {
        ++lines;
        // 17 for the stamp, 2 for ": ", 100 for the text and 1 for the '\r' that getline leaves:
        // 120. A shorter line has to stop the test here, before substr.
        ASSERT_EQ(line.size(), 17u + 2 + 100 + 1) << line;
        EXPECT_EQ(line.back(), '\r');
        // The text starts at 17 + 2 = 19. Each thread writes a single letter, so a second letter
        // in the body means two entries were mixed.
        const std::string body = line.substr(19, 100);
        EXPECT_EQ(body, std::string(100, body[0]));
    }
    EXPECT_EQ(lines, kThreads * kEntries);
}
