// The terminal's one input owner: lines read from a real pipe into the queue, bounded, and what
// the session makes of them (Start only while enabled, questions take the next line, the end of
// the input closes once no run is going).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ui/console/console_input.h"
#include "ui/console/session_input.h"
#include "ui/console/terminal.h"

namespace {

using rk::console::CRkConsoleInput;
using rk::console::CRkLineQueue;
using rk::console::CRkLineSplitter;
using rk::console::CRkSessionInput;
using rk::console::RkInputLine;

class Pipe {
public:
    Pipe() { EXPECT_EQ(::pipe(m_fds), 0); }
    ~Pipe() {
        CloseWriter();
        ::close(m_fds[0]);
    }
    int Reader() const { return m_fds[0]; }
    void Write(const std::string& bytes) {
        ASSERT_EQ(::write(m_fds[1], bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
    }
    void CloseWriter() {
        if (m_fds[1] >= 0) {
            ::close(m_fds[1]);
            m_fds[1] = -1;
        }
    }

private:
    int m_fds[2] = {-1, -1};
};

TEST(ConsoleInputTest, LinesFromAPipeComeInOrderAndTheEndEndsThem) {
    Pipe pipe;
    CRkLineQueue lines;
    CRkLineSplitter splitter(lines);
    auto input = std::make_unique<CRkConsoleInput>(pipe.Reader(), splitter);
    // A line written in pieces is one line; a carriage return before its newline goes.
    pipe.Write("st");
    pipe.Write("art\r\ny\n\n");
    pipe.Write("no new");
    RkInputLine line;
    for (const char* want : {"start", "y", ""}) {
        ASSERT_TRUE(lines.Take(line));
        EXPECT_EQ(line.text, want);
        EXPECT_FALSE(line.overlong);
    }
    EXPECT_FALSE(lines.AtEnd());
    // Reading stops and starts again (while another program has the terminal): the part of a
    // line read before is kept, and what was written meanwhile is read then.
    input.reset();
    pipe.Write("line");
    EXPECT_FALSE(lines.TryTake(line));
    input = std::make_unique<CRkConsoleInput>(pipe.Reader(), splitter);
    pipe.CloseWriter();
    ASSERT_TRUE(lines.Take(line));
    EXPECT_EQ(line.text, "no newline");
    EXPECT_FALSE(lines.Take(line));
    EXPECT_TRUE(lines.AtEnd());
}

// The owner goes while its reader waits for input that never comes, and while it waits for
// room in a full queue: neither blocks the end of the program.
TEST(ConsoleInputTest, TheOwnerEndsWhileItsReaderWaits) {
    CRkLineQueue lines;
    CRkLineSplitter splitter(lines);
    {
        Pipe pipe;
        const CRkConsoleInput input(pipe.Reader(), splitter);
    }
    Pipe pipe;
    const std::size_t total = CRkLineQueue::kMaxLines * 4;
    std::string many;
    for (std::size_t i = 0; i < total; ++i) {
        many += std::to_string(i) + "\n";
    }
    {
        const CRkConsoleInput input(pipe.Reader(), splitter);
        pipe.Write(many);
        RkInputLine line;
        ASSERT_TRUE(lines.Take(line));
        EXPECT_EQ(line.text, "0");
        // The reader stops reading while the queue is full: it waits for room when it goes.
    }
    // Every line is kept, in order: those queued, and those left in the pipe for a new reader.
    const CRkConsoleInput input(pipe.Reader(), splitter);
    pipe.CloseWriter();
    RkInputLine line;
    for (std::size_t i = 1; i < total; ++i) {
        ASSERT_TRUE(lines.Take(line));
        ASSERT_EQ(line.text, std::to_string(i));
    }
    EXPECT_FALSE(lines.Take(line));
}

TEST(ConsoleInputTest, AnOverlongLineIsMarkedAndTheNextOneIsWhole) {
    CRkLineQueue lines;
    CRkLineSplitter splitter(lines);
    splitter.Feed(std::string(CRkLineQueue::kMaxLineBytes + 5, 'q') + "\nq\n");
    splitter.End();
    RkInputLine line;
    ASSERT_TRUE(lines.Take(line));
    EXPECT_TRUE(line.overlong);
    EXPECT_EQ(line.text.size(), CRkLineQueue::kMaxLineBytes);
    EXPECT_EQ(rk::console::RkParseInputCommand(line), rk::console::RkInputCommand::kUnknown);
    ASSERT_TRUE(lines.Take(line));
    EXPECT_EQ(rk::console::RkParseInputCommand(line), rk::console::RkInputCommand::kClose);
}

// A session over typed input and a stand-in for the dialog: what it did, in order.
class Session {
public:
    explicit Session(const std::string& input) {
        m_out = open_memstream(&m_buffer, &m_size);
        rk::console::RkTerminalSetup setup;
        setup.out = m_out;
        setup.lines = &lines;
        setup.mode = rk::console::RkTerminalMode::kJson;
        terminal = std::make_unique<rk::console::CRkTerminal>(setup);
        CRkLineSplitter splitter(lines);
        splitter.Feed(input);
        if (!input.empty() && input.back() == '$') {
            return;  // the input goes on
        }
        splitter.End();
    }
    ~Session() {
        std::fclose(m_out);
        std::free(m_buffer);
    }
    // The dialog as the main dialog behaves: a run asks one question and leaves Start
    // disabled.
    rk::console::RkSessionActions Actions() {
        rk::console::RkSessionActions actions;
        actions.startEnabled = [this] { return startEnabled; };
        actions.start = [this] {
            startEnabled = false;
            done.push_back(terminal->Ask("Format?", "") ? "run yes" : "run no");
            // The run's pump: lines that arrive meanwhile are not the session's.
            session->TakeLines();
        };
        actions.details = [this] { done.emplace_back("details"); };
        actions.close = [this] { done.emplace_back("close"); };
        return actions;
    }
    std::string Output() {
        std::fflush(m_out);
        return std::string(m_buffer, m_size);
    }

    CRkLineQueue lines;
    std::unique_ptr<rk::console::CRkTerminal> terminal;
    CRkSessionInput* session = nullptr;
    bool startEnabled = true;
    std::vector<std::string> done;

private:
    char* m_buffer = nullptr;
    std::size_t m_size = 0;
    std::FILE* m_out = nullptr;
};

TEST(SessionInputTest, EachLineMeansWhatTheDialogAllowsNow) {
    const struct {
        const char* input;
        bool startEnabled;
        std::vector<std::string> done;
        int ignored;
    } cases[] = {
        // The answer typed ahead of its question is the question's, not another Start; Enter
        // after the run finds Start disabled; the end of the input closes.
        {"\ny\n\n", true, {"run yes", "close"}, 1},
        {"start\nn\n", true, {"run no", "close"}, 0},
        // No player: Enter is ignored, nothing runs.
        {"\n", false, {"close"}, 1},
        {" D \nwhat\nq\n\n", true, {"details", "close"}, 1},
        // The end of the input during the run's question: No, and closed after the run.
        {"\n", true, {"run no", "close"}, 0},
        // The input goes on: nothing closes.
        {"d\n$", true, {"details"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        Session s(c.input);
        s.startEnabled = c.startEnabled;
        CRkSessionInput session(s.lines, *s.terminal, s.Actions());
        s.session = &session;
        session.TakeLines();
        EXPECT_EQ(s.done, c.done);
        std::size_t ignored = 0;
        const std::string out = s.Output();
        for (std::size_t at = out.find("\"ignored\""); at != std::string::npos;
             at = out.find("\"ignored\"", at + 1)) {
            ++ignored;
        }
        EXPECT_EQ(ignored, static_cast<std::size_t>(c.ignored)) << out;
    }
}

// Under the automatic start the lines wait for the run; the end of the input closes only after
// it.
TEST(SessionInputTest, TheEndOfTheInputWaitsForTheRun) {
    Session s("");
    CRkSessionInput session(s.lines, *s.terminal, s.Actions());
    s.session = &session;
    session.Run([&] {
        session.TakeLines();  // the run's pump
        EXPECT_FALSE(session.Closed());
        s.done.emplace_back("auto");
    });
    EXPECT_EQ(s.done, (std::vector<std::string>{"auto", "close"}));
}

}  // namespace
