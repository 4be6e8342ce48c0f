// The executable's own options come out of the line before the program's parser, which finds
// its keywords anywhere in a word, sees it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/launch_options.h"
#include "config/cmd_line.h"

namespace {

using rk::app::ParseLaunchOptions;
using rk::app::RkLaunchOptions;

bool Parse(std::vector<std::string_view> args, RkLaunchOptions& options, std::string& error) {
    return ParseLaunchOptions(args, options, error);
}

TEST(LaunchOptionsTest, OwnOptionsAreTakenOutAndTheRestKeepsItsOrder) {
    const struct {
        std::vector<std::string_view> args;
        std::string simDir;
        bool realTime, version, console, json;
        std::string rest;
        std::string trace = {};
        bool traceBytes = false;
    } cases[] = {
        {{}, "", false, false, false, false, ""},
        {{"--trace", "/t/run.trace", "/autoall"},
         "",
         false,
         false,
         false,
         false,
         "/autoall",
         "/t/run.trace"},
        {{"--trace-bytes", "--sim", "/p", "--trace=/x=y", "/log"},
         "/p",
         false,
         false,
         false,
         false,
         "/log",
         "/x=y",
         true},
        {{"/autoall", "/log", "L.txt"}, "", false, false, false, false, "/autoall /log L.txt"},
        {{"--sim", "/tmp/p", "/autoall"}, "/tmp/p", false, false, false, false, "/autoall"},
        {{"/silent", "--sim=/x/y", "--realtime"}, "/x/y", true, false, false, false, "/silent"},
        {{"--version"}, "", false, true, false, false, ""},
        {{"--console", "/std", "--json", "-format"}, "", false, false, true, true, "/std -format"},
        {{"--json"}, "", false, false, true, true, ""},
    };
    for (const auto& c : cases) {
        RkLaunchOptions o;
        std::string error;
        ASSERT_TRUE(Parse(c.args, o, error)) << error;
        EXPECT_EQ(o.simDir, c.simDir);
        EXPECT_EQ(o.realTime, c.realTime);
        EXPECT_EQ(o.version, c.version);
        EXPECT_EQ(o.console, c.console);
        EXPECT_EQ(o.json, c.json);
        EXPECT_EQ(o.commandLine, c.rest);
        EXPECT_EQ(o.traceFile, c.trace);
        EXPECT_EQ(o.traceBytes, c.traceBytes);
    }
}

TEST(LaunchOptionsTest, BadUseIsRefusedWithAReason) {
    const std::vector<std::vector<std::string_view>> bad = {
        {"--sim"},                       // no directory
        {"--sim="},                      // empty directory
        {"--sim", "a", "--sim", "b"},    // one player per run
        {"--realtime", "/autoall"},      // nothing to run in real time
        {"--trace"},                     // no file
        {"--trace=", "/autoall"},        // empty file name
        {"--trace", "a", "--trace=b"},   // one trace per run
        {"--trace-bytes"},               // nothing to record
        {"--host-data", "/d"},           // no simulated machine
        {"--sim", "p", "--host-data="},  // empty folder
    };
    for (const auto& args : bad) {
        RkLaunchOptions o;
        std::string error;
        EXPECT_FALSE(Parse(args, o, error));
        EXPECT_FALSE(error.empty());
    }
}

// A player directory full of keywords must not reach the program's parser, and none of the
// executable's option names may be read as one of its keywords.
TEST(LaunchOptionsTest, NothingOfTheOwnOptionsReachesTheProgramsParser) {
    RkLaunchOptions o;
    std::string error;
    ASSERT_TRUE(Parse({"--sim", "/tmp/-std-/adv/silent-format", "--realtime", "--version",
                       "--console", "--json", "--trace", "/tmp/-min-log", "--trace-bytes",
                       "--host-data", "/tmp/format-erasemedia", "/autoall"},
                      o, error));
    EXPECT_EQ(o.hostData, "/tmp/format-erasemedia");
    const CRkCmdLineProcessor line(o.commandLine, nullptr);
    EXPECT_TRUE(line.GetAutoStart());
    EXPECT_FALSE(line.GetLayoutStd());
    EXPECT_FALSE(line.GetLayoutAdv());
    EXPECT_FALSE(line.GetSilent());
    EXPECT_FALSE(line.GetFormat());
    EXPECT_FALSE(line.GetLayoutMin());
    EXPECT_FALSE(line.GetLog());
    for (const std::string_view own : {"--sim", "--realtime", "--version", "--console", "--json",
                                       "--trace", "--trace-bytes", "--host-data"}) {
        const CRkCmdLineProcessor alone(own, nullptr);
        for (const std::string_view keyword : CRkCmdLineProcessor::kKeywords) {
            EXPECT_FALSE(alone.HasOption(keyword, false)) << own << " holds " << keyword;
        }
    }
}

// The window only with a display, without --console or --json, and never as root; the terminal
// in every other case.
TEST(LaunchOptionsTest, FrontEndChoice) {
    using rk::app::ChooseFrontEnd;
    using rk::app::RkFrontEndKind;
    struct Case {
        std::vector<std::string_view> args;
        bool built;
        bool display;
        bool root;
        RkFrontEndKind want;
    };
    const Case cases[] = {
        {{"/autoall"}, true, true, false, RkFrontEndKind::kWindow},
        {{"/autoall"}, true, false, false, RkFrontEndKind::kTerminal},
        {{"--console"}, true, true, false, RkFrontEndKind::kTerminal},
        {{"--json"}, true, true, false, RkFrontEndKind::kTerminal},
        {{}, true, true, true, RkFrontEndKind::kTerminal},
        {{"--console"}, true, false, true, RkFrontEndKind::kTerminal},
        {{}, false, true, false, RkFrontEndKind::kTerminal},
    };
    for (const Case& c : cases) {
        RkLaunchOptions o;
        std::string error;
        ASSERT_TRUE(Parse(c.args, o, error));
        EXPECT_EQ(ChooseFrontEnd(o, c.built, c.display, c.root), c.want)
            << (c.args.empty() ? "" : c.args[0]) << " built " << c.built << " display " << c.display
            << " root " << c.root;
    }
}

}  // namespace
