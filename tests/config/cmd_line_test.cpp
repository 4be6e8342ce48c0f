/*
 * Builds the command-line parser on sample lines and checks what it leaves behind. The constructor
 * does all the parsing, so each test constructs a parser and then reads the result from up to
 * three places: the parser's getters, the configuration object passed in, which receives the
 * recovery settings, and the process-wide ROM override. The configuration may be null when a test
 * needs only the other two. The usage text is the exception in needing a string catalogue attached
 * to the configuration first.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "config/cmd_line.h"
#include "config/config_info.h"
#include "framework/process_values.h"
#include "framework/resource.h"
#include "framework/text_format.h"
#include "resources/string_tables.h"

namespace {

// One line with the result expected from each getter. The defaults describe a line that switches
// nothing on, so a row names only what its line changes, including options implied by another one.
struct Expect {
    const char* line;
    RkResult error = 0;
    bool autoStart = false;
    bool autoQuit = false;
    bool byDefault = false;
    bool format = false;
    bool eraseMedia = false;
    bool log = false;
    // Compared only in rows that also set log, so a name given without log would go unchecked.
    const char* logFileName = "";
    bool englishLog = false;
    bool help = false;
    bool recover2dd = false;
    bool recover2ddArg = false;
    bool std = false;
    bool adv = false;
    bool min = false;
    // The sub-language sits above the 10 bits of the primary language, both read as hexadecimal:
    // "9,1" gives 1 << 10 | 9 = 0x0409, and "4,2" gives 0x0804. Zero means no language was forced,
    // which is also the result for a malformed or oversized value.
    std::uint16_t lang = 0;
    bool silent = false;
};

// The process-wide ROM override is shared by every test: start and end each test at 0.
class CmdLineTest : public ::testing::Test {
protected:
    void SetUp() override { rk::RomIdOverride() = 0; }
    void TearDown() override { rk::RomIdOverride() = 0; }
};

}  // namespace

// Options match by their beginning, so "/autostartx" still counts, and some imply others: /silent
// brings autostart, autoquit and default, and /recover2dd brings format. A malformed value is no
// error; the error code is reserved for conflicting layouts, and the layout flags seen are still
// reported then.
TEST_F(CmdLineTest, Options) {
    const Expect cases[] = {
        {.line = ""},
        {.line = "/AUTOSTART", .autoStart = true},
        {.line = "-autostart", .autoStart = true},
        {.line = "/autostartx", .autoStart = true},
        {.line = "autostart"},                          // no prefix
        {.line = "\"/autostart\"", .autoStart = true},  // quotation marks mean nothing
        {.line = "/autoquit", .autoQuit = true},
        {.line = "-Default", .byDefault = true},
        {.line = "/autoall", .autoStart = true, .autoQuit = true, .byDefault = true},
        {.line = "/silent", .autoStart = true, .autoQuit = true, .byDefault = true, .silent = true},
        {.line = "  /autoquit     -default  ", .autoQuit = true, .byDefault = true},
        {.line = "/format", .format = true},
        {.line = "/erasemedia", .eraseMedia = true},
        {.line = "/?", .help = true},
        {.line = "-?", .help = true},
        {.line = "/log c:\\Temp\\U.LOG", .log = true, .logFileName = "c:\\Temp\\U.LOG"},
        {.line = "/log", .log = true},
        {.line = "/log    ", .log = true},
        {.line = "/logfile.txt", .log = true, .logFileName = "ile.txt"},  // one character skipped
        {.line = "/log English", .log = true, .logFileName = "English", .englishLog = true},
        {.line = "/log English /log c:\\x.txt",
         .log = true,
         .logFileName = "c:\\x.txt",
         .englishLog = true},
        {.line = "/log c:\\x.txt /log English",
         .log = true,
         .logFileName = "c:\\x.txt",
         .englishLog = true},
        {.line = "/log english /log", .log = true, .logFileName = "", .englishLog = true},
        {.line = "/english"},
        // The first "log" anywhere decides the name, even inside an earlier word.
        {.line = "/catalog x.txt /log y.txt", .log = true, .logFileName = "x.txt"},
        {.line = "/std", .std = true},
        {.line = "/adv", .adv = true},
        {.line = "-MIN", .min = true},
        {.line = "/std /min", .error = RKERR_INVALID_REQUEST, .std = true, .min = true},
        // Conflicting layouts stop the parse: no language, no silent implication.
        {.line = "/std /adv /min /silent /lang 9,1",
         .error = RKERR_INVALID_REQUEST,
         .std = true,
         .adv = true,
         .min = true},
        {.line = "/lang 9,1", .lang = 0x0409},
        {.line = "/LANG 9,1"},  // the value is read from the line as typed
        {.line = "-lang 0x11,0x1", .lang = 0x0411},
        {.line = "/lang 4,2", .lang = 0x0804},
        {.line = "/lang 3ff,3f", .lang = 0xFFFF},
        {.line = "/lang"},
        {.line = "/lang 9"},
        {.line = "/lang 9,"},
        {.line = "/lang ,1"},
        {.line = "/lang x,y"},
        {.line = "/lang 9,1x"},
        {.line = "/lang 400,1"},  // primary language has 10 bits
        {.line = "/lang 9,40"},   // sub-language has 6 bits
        {.line = "/lang 9, 1"},
        {.line = "/recover2dd", .format = true, .recover2dd = true},
        {.line = "/recover2dd D:\\Img.bin",
         .format = true,
         .recover2dd = true,
         .recover2ddArg = true},
        {.line = "/silent /autostart /autoquit /default",
         .autoStart = true,
         .autoQuit = true,
         .byDefault = true,
         .silent = true},
    };
    for (const Expect& e : cases) {
        SCOPED_TRACE(e.line);
        CRkConfigInfo config;
        // The configuration is new for each row, because the parser writes recovery settings into
        // it and a /recover2dd row would otherwise show up in the rows after it.
        const CRkCmdLineProcessor p(e.line, &config);
        EXPECT_EQ(p.GetErrorCode(), e.error);
        EXPECT_EQ(p.GetAutoStart(), e.autoStart);
        EXPECT_EQ(p.GetAutoQuit(), e.autoQuit);
        EXPECT_EQ(p.GetDefault(), e.byDefault);
        EXPECT_EQ(p.GetFormat(), e.format);
        EXPECT_EQ(p.GetEraseMedia(), e.eraseMedia);
        EXPECT_EQ(p.GetLog(), e.log);
        if (e.log) {
            EXPECT_EQ(p.GetLogFileName(), e.logFileName);
        }
        EXPECT_EQ(p.GetEnglishLog(), e.englishLog);
        EXPECT_EQ(p.GetHelp(), e.help);
        EXPECT_EQ(p.GetRecover2dd(), e.recover2dd);
        EXPECT_EQ(p.GetRecover2ddArg(), e.recover2ddArg);
        EXPECT_EQ(p.GetLayoutStd(), e.std);
        EXPECT_EQ(p.GetLayoutAdv(), e.adv);
        EXPECT_EQ(p.GetLayoutMin(), e.min);
        EXPECT_EQ(p.GetForcedLangId(), e.lang);
        EXPECT_EQ(p.GetSilent(), e.silent);
        // The recovery options are reported twice, as booleans by the parser and as 0 or 1 by the
        // configuration; the two must agree.
        EXPECT_EQ(config.GetRecoverMode(), e.recover2dd ? 1 : 0);
        EXPECT_EQ(config.GetRecoverFileGiven(), e.recover2ddArg ? 1 : 0);
        // No row contains /romid, so parsing must leave the 0 stored by SetUp.
        EXPECT_EQ(rk::RomIdOverride().load(), 0);
    }
}

// The file name keeps its capitals although the parser's tokens are lower-cased, and it ends at
// the next space, so "/autoall" does not become part of it.
TEST_F(CmdLineTest, RecoveryImageGoesToTheConfiguration) {
    CRkConfigInfo config;
    const CRkCmdLineProcessor p("/recover2dd D:\\Img.bin /autoall", &config);
    EXPECT_EQ(config.GetRecoverMode(), 1);
    EXPECT_EQ(config.GetRecoverFileGiven(), 1);
    EXPECT_EQ(config.GetRecoverFileName(), "D:\\Img.bin");
}

// Runs of spaces, also at either end, produce no empty tokens. The word "some" occurs only inside
// the path, after a backslash: passing false finds it there, while the default call accepts only a
// word written as an option.
TEST_F(CmdLineTest, TokensAreLowerCaseWords) {
    const CRkCmdLineProcessor p("  /AutoStart   C:\\Some\\FILE  ", nullptr);
    EXPECT_EQ(p.GetTokens(), (std::vector<std::string>{"/autostart", "c:\\some\\file"}));
    EXPECT_TRUE(p.HasOption("some", false));
    EXPECT_FALSE(p.HasOption("some"));
    EXPECT_TRUE(p.HasOption("autostart"));
}

// The whole value must be a decimal number that fits 32 signed bits. "12x" and 99999999999
// therefore store nothing, rather than a partial or clipped number.
TEST_F(CmdLineTest, RomId) {
    struct Case {
        const char* line;
        std::int32_t expected;
    };
    const Case cases[] = {
        {"/romid 1234", 1234},     {"/ROMID 77", 77},
        {"-romid -5", -5},         {"/romid 2147483647", 2147483647},
        {"/romid abc", 0},         {"/romid 12x", 0},
        {"/romid 99999999999", 0}, {"/romid", 0},
        {"/std /adv /romid 5", 0},  // not reached
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // A line with an unreadable value does not write the override, so without this reset
        // "/romid abc" would still show the 2147483647 of the row before it.
        rk::RomIdOverride() = 0;
        const CRkCmdLineProcessor p(c.line, nullptr);
        EXPECT_EQ(rk::RomIdOverride().load(), c.expected);
    }
    // Starting from 42 separates "not written" from "written as 0", which the rows above cannot
    // tell apart because they start at 0.
    rk::RomIdOverride() = 42;
    const CRkCmdLineProcessor p("/romid none", nullptr);
    EXPECT_EQ(rk::RomIdOverride().load(), 42) << "an unreadable value leaves the override alone";
}

// The value starts after the keyword plus one skipped character and any further spaces, and runs
// to the next space. The skipped character need not be a space: in "/lang9,1" it is the 9, which
// leaves ",1". A missing keyword and a missing value both give an empty string.
TEST_F(CmdLineTest, ExtractValueAfter) {
    struct Case {
        const char* text;
        const char* keyword;
        const char* expected;
    };
    const Case cases[] = {
        {"/log a.txt", "log", "a.txt"},
        {"/log   a.txt  b", "log", "a.txt"},
        {"/log", "log", ""},
        {"/log ", "log", ""},
        {"x", "log", ""},
        {"", "log", ""},
        {"/romid 12", "romid", "12"},
        {"/lang9,1", "lang", ",1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CRkCmdLineProcessor::ExtractValueAfter(c.text, c.keyword), c.expected);
    }
}

// Any text is parsed without reading outside it (the sanitizer build checks the reads).
TEST_F(CmdLineTest, ArbitraryTextIsParsedSafely) {
    // The fixed seed and the plain modulo draws repeat the same lines on every run, so a failure
    // can be reproduced.
    std::mt19937 rng(7);
    const std::string pieces[] = {"/log",    "-lang",   "/romid", "/recover2dd", " ",  "  ",
                                  "9,1",     "english", "/std",   "\xC3\xA9",    "\"", "x",
                                  "/silent", "/"};
    for (int round = 0; round < 300; ++round) {
        std::string line;
        // Between 0 and 11 pieces, so the empty line is covered too. They are joined without
        // separators, which also glues options and values together, as in "/log9,1".
        const int n = static_cast<int>(rng() % 12);
        for (int i = 0; i < n; ++i) {
            line += pieces[rng() % std::size(pieces)];
        }
        // About a quarter of the lines end in an arbitrary byte. It may be a NUL, or a value above
        // 0x7F that is negative where char is signed.
        if (rng() % 4 == 0) {
            line.push_back(static_cast<char>(rng() % 256));
        }
        CRkConfigInfo config;
        const CRkCmdLineProcessor p(line, &config);
        EXPECT_TRUE(p.GetErrorCode() == 0 || p.GetErrorCode() == RKERR_INVALID_REQUEST) << line;
    }
    // About a million letters that each could begin "log", in one word with the option at its very
    // end. The option is still found inside the word, and with nothing after it the name must come
    // out empty.
    const std::string huge(1 << 20, 'l');
    const CRkCmdLineProcessor p(huge + "/log", nullptr);
    EXPECT_TRUE(p.GetLog());
    EXPECT_EQ(p.GetLogFileName(), "");
}

TEST_F(CmdLineTest, UsageText) {
    CRkConfigInfo config;
    EXPECT_EQ(CRkCmdLineProcessor("/?", &config).GetUsageText(), "") << "no catalogue yet";

    // The parser reaches the catalogue only through the configuration, so it must be attached
    // before the usage text is requested; until then the text is empty.
    CRkResource res(&config, RkBuiltInStringTables(), 0x0409);
    config.SetResource(&res);
    std::string format;
    ASSERT_EQ(res.LoadText(CRkCmdLineProcessor::kIdUsage, &format, kTextDisplay), 0);
    // The number of arguments the template takes. If an edit to the text changes it, the values
    // supplied to fill the template have to change with it.
    EXPECT_EQ(RkCountTextArguments(format), 23u);

    const std::string usage = CRkCmdLineProcessor("/?", &config).GetUsageText();
    // Searching backwards from position 0 can match only at the start, so this checks a prefix
    // without scanning the rest of the text.
    EXPECT_EQ(usage.rfind("Command Line Usage: \r\n\n"
                          "RkUpdaterApp.exe [/autostart] [/autoquit] [/default] [/autoall] "
                          "[/format] [/erasemedia]\n\t\t[/log logfilename] [/log English] [/?] "
                          "[/lang x,x]\r\n\nwhere: \r\n\n/autostart\t - will start downloading",
                          0),
              0u);
    for (const char* part : {
             "/autoquit\t\t - will automatically close",
             "/default\t\t - will execute all default dialog options",
             "/autoall\t\t - same as passing /autostart, /autoquit and /default together.\r\n",
             "/format\t\t - this option will set the \"Format Data Area\" check box",
             "/erasemedia\t - this option will set the \"Remove DRM Data\" check box",
             "/log logfilename\t - will log the results",
             "/log English\t - will force the logging in English",
             "/lang x,x\t\t - Force firmware language resource\r\n.\r\n",
         }) {
        EXPECT_NE(usage.find(part), std::string::npos) << part;
    }
    // A leftover placeholder would mean that an argument was not filled in.
    EXPECT_EQ(usage.find("%s"), std::string::npos);
    EXPECT_TRUE(usage.ends_with("/full\t\t - displays the advanced updater dialog interface.00"));
}
