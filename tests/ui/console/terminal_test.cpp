// The terminal front end's output: the progress line as it redraws on a terminal and as plain
// lines in a file, its figures, the JSON events, and answers read from the input.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "framework/resource.h"
#include "framework/string_table.h"
#include "resources/string_tables.h"
#include "ui/console/progress_line.h"
#include "ui/console/terminal.h"
#include "ui/console/terminal_texts.h"

namespace {

using rk::console::CRkTerminal;
using rk::console::FormatProgressLine;
using rk::console::RkProgressFigures;
using rk::console::RkTerminalMode;
using rk::console::RkTerminalSetup;
using rk::console::RkTerminalTexts;
using rk::console::TextColumns;

// A fake terminal: output and input in memory, and a clock the test moves.
class FakeTerminal {
public:
    explicit FakeTerminal(RkTerminalMode mode, bool tty, const std::string& input = {}) {
        m_out = open_memstream(&m_buffer, &m_size);
        rk::console::CRkLineSplitter splitter(m_lines);
        splitter.Feed(input);
        splitter.End();
        RkTerminalSetup setup;
        setup.out = m_out;
        setup.lines = &m_lines;
        setup.mode = mode;
        setup.isTty = tty;
        setup.width = 80;
        setup.nowMs = [this] { return now; };
        terminal = std::make_unique<CRkTerminal>(setup);
    }
    ~FakeTerminal() {
        std::fclose(m_out);
        std::free(m_buffer);
    }
    std::string Output() {
        std::fflush(m_out);
        return std::string(m_buffer, m_size);
    }

    std::uint64_t now = 1000;
    std::unique_ptr<CRkTerminal> terminal;

private:
    char* m_buffer = nullptr;
    std::size_t m_size = 0;
    rk::console::CRkLineQueue m_lines;
    std::FILE* m_out = nullptr;
};

TEST(ProgressLineTest, FiguresAndBar) {
    const struct {
        RkProgressFigures figures;
        std::size_t width;
        std::string line;
    } cases[] = {
        // Steps only: bar and percentage.
        {{5, 10, 0, 0, 0}, 24, "[########--------]   50%"},
        // A transfer: bytes, rate and time left (1 MiB of 3 MiB in 2 s).
        {{1, 4, 1 << 20, 3 << 20, 2000},
         80,
         "[" + std::string(7, '#') + std::string(22, '-') +
             "]   25%  1.0 MiB / 3.0 MiB  512.0 KiB/s  0:04 left"},
        // Too early to measure a rate: bytes only.
        {{1, 4, 64 << 10, 3 << 20, 100}, 60, ""},
        // Narrow: the figures go before the percentage does.
        {{3, 4, 1 << 20, 3 << 20, 2000}, 12, " 75%"},
        // Nothing known yet.
        {{0, 0, 0, 0, 0}, 80, ""},
        // Past the end counts as the end.
        {{12, 10, 0, 0, 0}, 24, "[################]  100%"},
    };
    for (const auto& c : cases) {
        const std::string line = FormatProgressLine(c.figures, c.width);
        EXPECT_LE(line.size(), c.width);
        if (!c.line.empty()) {
            EXPECT_EQ(line, c.line);
        }
    }
    const std::string early = FormatProgressLine({1, 4, 64 << 10, 3 << 20, 100}, 60);
    EXPECT_NE(early.find("64.0 KiB / 3.0 MiB"), std::string::npos) << early;
    EXPECT_EQ(early.find("/s"), std::string::npos) << early;
}

// The line is laid out in columns, not bytes: a wide character takes two, any other one.
TEST(ProgressLineTest, TranslatedTimeLeftIsMeasuredInColumns) {
    EXPECT_EQ(TextColumns("0:04 left"), 9u);
    EXPECT_EQ(TextColumns("残り 0:04"), 9u);
    EXPECT_EQ(TextColumns("0:04 남음"), 9u);
    EXPECT_EQ(TextColumns("reste 0:04"), 10u);
    EXPECT_EQ(TextColumns("Données"), 7u);
    EXPECT_EQ(TextColumns("\xff\x80"), 2u);  // stray bytes count one each
    // The same columns as the English line, so the same bar.
    EXPECT_EQ(FormatProgressLine({1, 4, 1 << 20, 3 << 20, 2000}, 80, "残り %s"),
              "[" + std::string(7, '#') + std::string(22, '-') +
                  "]   25%  1.0 MiB / 3.0 MiB  512.0 KiB/s  残り 0:04");
    // Figures that fit by their columns stay, though they take more bytes than the width (52
    // columns here, no room left for a bar).
    EXPECT_EQ(FormatProgressLine({1, 4, 1 << 20, 3 << 20, 2000}, 55, "남은 시간 %s"),
              " 25%  1.0 MiB / 3.0 MiB  512.0 KiB/s  남은 시간 0:04");
}

TEST(TerminalTest, OnATerminalTheProgressLineRedrawsInPlace) {
    FakeTerminal t(RkTerminalMode::kText, true);
    t.terminal->Status("Writing: Firmware");
    t.terminal->Progress(1, 4, 0, 0);
    t.now += 500;
    t.terminal->Progress(2, 4, 0, 0);
    t.terminal->Status("Complete");
    EXPECT_EQ(t.Output(),
              "Writing: Firmware\n"
              "\r[" +
                  std::string(10, '#') + std::string(30, '-') + "]   25%\x1b[K" + "\r[" +
                  std::string(20, '#') + std::string(20, '-') + "]   50%\x1b[K\n" + "Complete\n");
}

TEST(TerminalTest, InAFileTheProgressIsAPlainLineEveryTenth) {
    FakeTerminal t(RkTerminalMode::kText, false);
    for (int done = 0; done <= 40; ++done) {
        t.terminal->Progress(static_cast<std::uint64_t>(done), 40, 0, 0);
    }
    const std::string out = t.Output();
    EXPECT_EQ(out.find('\r'), std::string::npos);
    EXPECT_EQ(out.find('\x1b'), std::string::npos);
    int lines = 0;
    for (const char c : out) {
        lines += c == '\n' ? 1 : 0;
    }
    // 0 %, 10 %, ..., 100 %.
    EXPECT_EQ(lines, 11) << out;
    EXPECT_NE(out.find(" 100%\n"), std::string::npos);
}

TEST(TerminalTest, JsonIsOneObjectPerEventWithTextsEscaped) {
    FakeTerminal t(RkTerminalMode::kJson, true, "yes\n");
    t.terminal->Status("Writing: \"A\"\\B");
    t.terminal->Progress(1, 2, 65536, 131072);
    EXPECT_TRUE(t.terminal->Ask("Format?\n", ""));
    t.terminal->Result(-57, "Error");
    EXPECT_EQ(t.Output(),
              "{\"event\":\"status\",\"text\":\"Writing: \\\"A\\\"\\\\B\"}\n"
              "{\"event\":\"progress\",\"done\":1,\"total\":2,\"percent\":50,\"position\":5000,"
              "\"scale\":10000,\"bytes\":65536,\"totalBytes\":131072}\n"
              "{\"event\":\"question\",\"text\":\"Format?\\n\",\"details\":\"\"}\n"
              "{\"event\":\"answer\",\"yes\":true}\n"
              "{\"event\":\"result\",\"code\":-57,\"text\":\"Error\"}\n");
}

TEST(TerminalTest, QuestionsAreYesOnlyWhenTheUserSaysSo) {
    const struct {
        std::string input;
        bool yes;
    } cases[] = {{"y\n", true},   {"YES \n", true}, {"n\n", false},
                 {"\n", false},   {"", false},      {"yesterday\n", false},
                 {"y\r\n", true}, {" y", true},     {std::string(300, 'y') + "\n", false}};
    for (const auto& c : cases) {
        FakeTerminal t(RkTerminalMode::kText, false, c.input);
        EXPECT_EQ(t.terminal->Ask("Erase the player?", "details"), c.yes) << c.input;
        EXPECT_NE(t.Output().find("Erase the player?\n  details\n[y/N] "), std::string::npos);
    }
}

// In the user's language: the prompt and the echoed answer are theirs, and their word for Yes
// answers Yes, as "y" and "yes" always do.
TEST(TerminalTest, QuestionsInTheUsersLanguage) {
    CRkResource german(nullptr, RkBuiltInStringTables(), 0x0407);
    const RkTerminalTexts texts = rk::console::RkLoadTerminalTexts(german);
    const struct {
        const char* input;
        bool yes;
        const char* echo;
    } cases[] = {{"ja\n", true, "ja"},   {"J\n", true, "ja"},       {"y\n", true, "ja"},
                 {"n\n", false, "nein"}, {"jein\n", false, "nein"}, {"", false, "nein"}};
    for (const auto& c : cases) {
        FakeTerminal t(RkTerminalMode::kText, false, c.input);
        t.terminal->SetTexts(texts);
        EXPECT_EQ(t.terminal->Ask("Formatieren?", ""), c.yes) << c.input;
        EXPECT_EQ(t.Output(), std::string("Formatieren?\n[j/N] ") + c.echo + "\n");
    }
}

// The built-in English texts are the English table's, and every language has all of them.
TEST(TerminalTextsTest, EnglishIsTheTablesAndEveryLanguageHasItsOwn) {
    CRkResource english(nullptr, RkBuiltInStringTables(), kRkLangEnglish);
    EXPECT_EQ(rk::console::RkLoadTerminalTexts(english), RkTerminalTexts{});
    for (const int lang : {0x0407, 0x040C, 0x0C0A, 0x0410, 0x0411, 0x0412, 0x0804, 0x0404}) {
        SCOPED_TRACE(lang);
        CRkResource resource(nullptr, RkBuiltInStringTables(), static_cast<std::uint16_t>(lang));
        const RkTerminalTexts texts = rk::console::RkLoadTerminalTexts(resource);
        EXPECT_NE(texts.startHint, RkTerminalTexts{}.startHint);
        EXPECT_NE(texts.currentVersion, RkTerminalTexts{}.currentVersion);
        EXPECT_NE(texts.timeLeft, RkTerminalTexts{}.timeLeft);
        // "y" answers Yes everywhere; the language's own Yes is among its words.
        EXPECT_TRUE(rk::console::RkIsYesAnswer(texts.yes, texts.yesWords)) << texts.yes;
        EXPECT_FALSE(rk::console::RkIsYesAnswer(texts.no, texts.yesWords)) << texts.no;
    }
}

// A message line starts with its kind's label in the user's language once one is given; the JSON
// event keeps the kind itself, which scripts read.
TEST(TerminalTest, MessageLabelsAreTheUsersAndJsonKeepsTheKind) {
    for (const RkTerminalMode mode : {RkTerminalMode::kText, RkTerminalMode::kJson}) {
        FakeTerminal t(mode, false, "");
        t.terminal->Message("warning", "Kabel", "");
        t.terminal->SetMessageLabel("error", "Fehler");
        t.terminal->Message("error", "Zugriff verweigert", "Details");
        if (mode == RkTerminalMode::kText) {
            EXPECT_EQ(t.Output(), "Warning: Kabel\nFehler: Zugriff verweigert\n  Details\n");
        } else {
            EXPECT_NE(t.Output().find("\"kind\":\"error\",\"text\":\"Zugriff verweigert\""),
                      std::string::npos)
                << t.Output();
            EXPECT_EQ(t.Output().find("Fehler"), std::string::npos) << t.Output();
        }
    }
}

TEST(TerminalTest, SilentWritesNothing) {
    FakeTerminal t(RkTerminalMode::kSilent, true, "y\n");
    t.terminal->Status("Writing");
    t.terminal->Progress(1, 2, 0, 0);
    t.terminal->Message("error", "bad", "");
    EXPECT_FALSE(t.terminal->Ask("Format?", ""));
    t.terminal->Result(0, "Complete");
    EXPECT_EQ(t.Output(), "");
}

}  // namespace
