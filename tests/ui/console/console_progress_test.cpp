// The run's progress on the terminal comes from the engine's progress calls on their way to the
// dialog, so the minimal layout (no task bar) shows it too; image transfers show the bytes the
// engine reports.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ui/console/console_view.h"

namespace {

using rk::console::CRkConsoleProgress;

// The dialog's side: counts what reaches it.
class CRkCountingDialog : public CRkProgress {
public:
    void SetTotalSteps(int n) override { calls.push_back("total " + std::to_string(n)); }
    void SetDriveStatus(int statusBase, int steps, int driveIndex) override {
        calls.push_back("drive " + std::to_string(statusBase) + " " + std::to_string(steps) + " " +
                        std::to_string(driveIndex));
    }
    void SetStatus(int statusId, int steps) override {
        calls.push_back("status " + std::to_string(statusId) + " " + std::to_string(steps));
    }
    // The argument is left out of the record, so the test sees only that the call arrived and
    // where it fell in the order.
    void KeepAlive(int /*unused*/) override { calls.push_back("alive"); }
    void Step() override { calls.push_back("step"); }
    void ShowDeviceMode() override { calls.push_back("mode"); }
    void SetTransferSize(std::uint64_t bytes) override {
        calls.push_back("size " + std::to_string(bytes));
    }
    void Transferred(std::uint64_t bytes) override {
        calls.push_back("moved " + std::to_string(bytes));
    }
    // One entry per call in order of arrival, so a comparison of the whole list also catches lost,
    // repeated or reordered calls.
    std::vector<std::string> calls;
};

class ConsoleProgressTest : public ::testing::Test {
protected:
    ConsoleProgressTest() {
        // The stream updates m_buffer and m_size when it is flushed or closed, so neither may be
        // read before that.
        m_out = open_memstream(&m_buffer, &m_size);
        rk::console::RkTerminalSetup setup;
        setup.out = m_out;
        setup.mode = rk::console::RkTerminalMode::kJson;
        // A clock that stands still keeps the events independent of how fast the test runs.
        setup.nowMs = [] { return std::uint64_t{0}; };
        terminal = std::make_unique<rk::console::CRkTerminal>(setup);
        progress = std::make_unique<CRkConsoleProgress>(dialog, *terminal);
    }
    // Closing comes before freeing because fclose() can still write to the buffer and move it.
    // This body runs before the members are destroyed, so the terminal and the progress object
    // must not write to m_out in their destructors.
    ~ConsoleProgressTest() override {
        std::fclose(m_out);
        std::free(m_buffer);
    }
    // Splits the output into lines without their newlines. It relies on each event ending in a
    // newline, because the next line's start is computed from the newline found.
    std::vector<std::string> Events() {
        std::fflush(m_out);
        std::vector<std::string> lines;
        std::string all(m_buffer, m_size);
        for (std::size_t at = 0; at < all.size();) {
            const std::size_t end = all.find('\n', at);
            lines.push_back(all.substr(at, end - at));
            at = end + 1;
        }
        return lines;
    }

    // The progress object uses both the dialog and the terminal, so it is declared after them and
    // destroyed first.
    CRkCountingDialog dialog;
    std::unique_ptr<rk::console::CRkTerminal> terminal;
    std::unique_ptr<CRkConsoleProgress> progress;

private:
    char* m_buffer = nullptr;
    std::size_t m_size = 0;
    std::FILE* m_out = nullptr;
};

TEST_F(ConsoleProgressTest, CountsTheRunsStepsAndTheImageBytesAndPassesEverythingOn) {
    // Begin() and End() mark the run on the dialog itself. The progress object shows events only
    // between them, though it passes calls on at any time.
    dialog.Begin();
    progress->SetTotalSteps(6);
    progress->SetStatus(kStatusInitializing, 1);            // a step
    progress->SetStatus(kStatusSearching, 10);              // idle states are no step
    progress->SetDriveStatus(kStatusWriteDriveBase, 2, 3);  // a step
    progress->SetTransferSize(100000);                      // the image's bytes
    progress->KeepAlive(0);                                 // a transport's wait moves nothing
    progress->Transferred(65536);
    progress->KeepAlive(0);
    progress->Transferred(34464);
    progress->Step();
    progress->SetStatus(kStatusComplete, 1);  // fills the bar; no transfer any more
    progress->Transferred(512);               // none under way: not shown
    dialog.End();

    EXPECT_EQ(dialog.calls,
              (std::vector<std::string>{"total 6", "status 2 1", "status 80 10", "drive 18 2 3",
                                        "size 100000", "alive", "moved 65536", "alive",
                                        "moved 34464", "step", "status 72 1", "moved 512"}));
    const std::string prefix = "{\"event\":\"progress\",";
    // Nine events come from twelve calls, as the two KeepAlive() calls and the late Transferred()
    // show nothing. Percentages are rounded down: 1 of 6 is 16, 2 of 6 is 33. The search state
    // repeats the figures without counting a step. Bytes add up, 65536 + 34464 = 100000, and
    // completion jumps from step 3 to 6 and drops them.
    EXPECT_EQ(
        Events(),
        (std::vector<std::string>{
            prefix + "\"done\":0,\"total\":6,\"percent\":0}",
            prefix + "\"done\":1,\"total\":6,\"percent\":16}",
            prefix + "\"done\":1,\"total\":6,\"percent\":16}",
            prefix + "\"done\":2,\"total\":6,\"percent\":33}",
            prefix + "\"done\":2,\"total\":6,\"percent\":33,\"bytes\":0,\"totalBytes\":100000}",
            prefix + "\"done\":2,\"total\":6,\"percent\":33,\"bytes\":65536,"
                     "\"totalBytes\":100000}",
            prefix + "\"done\":2,\"total\":6,\"percent\":33,\"bytes\":100000,"
                     "\"totalBytes\":100000}",
            prefix + "\"done\":3,\"total\":6,\"percent\":50,\"bytes\":100000,"
                     "\"totalBytes\":100000}",
            prefix + "\"done\":6,\"total\":6,\"percent\":100}",
        }));
}

TEST_F(ConsoleProgressTest, OutsideARunNothingIsCounted) {
    progress->SetTotalSteps(1);
    progress->SetStatus(kStatusSearching, 10);
    progress->Step();
    // Without Begin() the three calls still reach the dialog, while the terminal gets no event.
    EXPECT_EQ(dialog.calls.size(), 3u);
    EXPECT_TRUE(Events().empty());
}

}  // namespace
