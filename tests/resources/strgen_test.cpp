/*
 * Feeds small language files, id lists and command lines to the strgen functions and compares the
 * parsed entries, the error texts and the generated output. Data takes the generator's path:
 * ParseLangFile and ParseIdList turn text into entries and ids, CheckTables and CheckPlaceholders
 * compare the tables with each other, EmitCpp and EmitRc print them, and RunGenerator does the
 * whole from files on disk. Problems are collected as strings of the form path:line: message in an
 * Errors list that the caller owns, and the parsers still return a table when they report some.
 * The wording and the line numbers are therefore part of what is tested, and changing a message
 * means changing the cases here. The two generator tests work in temporary folders of their own
 * and remove them at the end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "resources/strgen/string_data.h"

namespace fs = std::filesystem;
using namespace rk::strgen;

namespace {

// Puts one message on each line, so a failed expectation shows what was reported and not just how
// many.
std::string Joined(const Errors& errors) {
    std::string s;
    for (const std::string& e : errors) {
        s += e + "\n";
    }
    return s;
}

}  // namespace

// The input mixes CRLF and LF line ends and its last line has no line end, so both forms have to
// parse. A '#' after the closing quote starts a comment, and a tab separates an id from its text
// as well as a blank does.
TEST(StrgenTest, ReadsEntriesEscapesAndContinuations) {
    Errors errors;
    const LangFile f = ParseLangFile("en.txt",
                                     "# comment\r\n"
                                     "@lang 0x0009 English\n"
                                     "\n"
                                     "10 \"plain\"   # trailing comment\n"
                                     "11\t\"a\\tb\\r\\n\\\"q\\\" \\\\ %s  two spaces\"\n"
                                     "12 \"first \"\n"
                                     "   \"second\"\n"
                                     "\t\"third\"\n"
                                     "13 \"\"\n"
                                     "14 \"caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80\"",
                                     &errors);
    EXPECT_TRUE(errors.empty()) << Joined(errors);
    EXPECT_EQ(f.langId, 0x0009);
    // Eight lines follow the header and the empty line, but the two indented ones continue entry
    // 12, which leaves ids 10 to 14.
    ASSERT_EQ(f.entries.size(), 5u);
    EXPECT_EQ(f.entries[0].text, "plain");
    EXPECT_EQ(f.entries[1].text, "a\tb\r\n\"q\" \\ %s  two spaces");
    // Continuations are joined with nothing between them: the blank after "first" comes from
    // inside its own quotes, and "second" and "third" touch.
    EXPECT_EQ(f.entries[2].text, "first secondthird");
    EXPECT_EQ(f.entries[3].text, "");
    EXPECT_EQ(f.entries[4].text, "caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80");
}

// One bad line must give exactly one error, so a parser that stumbles on and reports the same line
// twice fails here too.
TEST(StrgenTest, MalformedLinesAreReportedWithTheirLine) {
    struct Case {
        const char* line;  // placed on line 2, after "@lang 0x0009"
        const char* message;
    };
    // Some cases sit on a boundary. In "ends in escape" the backslash is the last character, so it
    // has nothing to escape and the quote stays open. "\xC3" starts a two-byte UTF-8 sequence, but
    // the closing quote follows in place of its second byte. 65536 is one more than 16 bits can
    // hold.
    const Case cases[] = {
        {"10 plain", "expected a text in double quotes"},
        {"10 \"open", "no closing quote"},
        {"10 \"ends in escape\\", "no closing quote"},
        {"10 \"bad \\x escape\"", "unknown escape \\x"},
        {"10 \"tab\there\"", "control character"},
        {"10 \"\xC3\"", "not valid UTF-8"},
        {"10 \"\xC0\xAF\"", "not valid UTF-8"},      // overlong
        {"10 \"\xED\xA0\x80\"", "not valid UTF-8"},  // surrogate
        {"10\"x\"", "expected blanks between the id and its text"},
        {"10 \"x\" y", "unexpected characters after the text"},
        {"x10 \"x\"", "malformed line"},
        {"-1 \"x\"", "malformed line"},
        {"65536 \"x\"", "malformed line"},
        {"123456 \"x\"", "malformed line"},
        {"  \"orphan\"", "continuation text must be indented and follow an entry"},
        {"@lang 0x0007", "a second @lang line"},
        {"@langs 0x0007", "unknown directive"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Errors errors;
        // The valid @lang line comes first so that the bad line is the sole thing wrong. Without
        // it most cases would also break the rule that a language must be named before the
        // entries.
        ParseLangFile("en.txt", std::string("@lang 0x0009\n") + c.line + "\n", &errors);
        // Has to stop the test on a mismatch, because the next lines index errors[0].
        ASSERT_EQ(errors.size(), 1u) << Joined(errors);
        EXPECT_EQ(errors[0].rfind("en.txt:2: ", 0), 0u) << errors[0];
        EXPECT_NE(errors[0].find(c.message), std::string::npos) << errors[0];
    }
}

// A language id needs the 0x prefix, hexadecimal digits, at most four of them, and a value other
// than zero. An error about the file as a whole, such as a missing @lang line, carries line number
// 0 because no line is to blame.
TEST(StrgenTest, LanguageLineRules) {
    struct Case {
        const char* content;
        const char* message;
    };
    const Case cases[] = {
        {"10 \"x\"\n", "en.txt:1: an entry before the @lang line"},
        {"# nothing\n", "en.txt:0: no @lang line"},
        {"@lang 9\n", "en.txt:1: malformed language id"},
        {"@lang 0x\n", "en.txt:1: malformed language id"},
        {"@lang 0x0\n", "en.txt:1: malformed language id"},
        {"@lang 0x12345\n", "en.txt:1: malformed language id"},
        {"@lang 0x00g9\n", "en.txt:1: malformed language id"},
        {"@lang 0x0009\n10 \"x\"\n@lang 0x0009\n", "en.txt:3: a second @lang line"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        Errors errors;
        ParseLangFile("en.txt", c.content, &errors);
        // Just the first message is compared, so a rejected @lang line may be followed by further
        // errors that result from it.
        ASSERT_FALSE(errors.empty());
        EXPECT_EQ(errors[0].rfind(c.message, 0), 0u) << errors[0];
    }
}

TEST(StrgenTest, DuplicateIdsAreReported) {
    Errors errors;
    const LangFile f =
        ParseLangFile("de.txt", "@lang 0x0007\n5 \"a\"\n6 \"b\"\n5 \"c\"\n", &errors);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "de.txt:4: duplicate id 5 (first at line 2)");
    // The repeated entry is reported and not added: ids 5 and 6 remain.
    EXPECT_EQ(f.entries.size(), 2u);

    // The list is emptied before it is used again, since the count below must cover the id list
    // alone.
    errors.clear();
    ParseIdList("ids.txt", "1-3\n# c\n3\n", &errors);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "ids.txt:3: duplicate id 3 (first at line 1)");
}

TEST(StrgenTest, IdList) {
    Errors errors;
    // The result keeps the order of the file and is not sorted: 7, then the range 10-12 as three
    // ids, then 3. Indentation, blank lines and trailing comments add nothing.
    EXPECT_EQ(ParseIdList("ids.txt", "# ids\n7\n  10-12  # range\n\n3\n", &errors),
              (std::vector<std::int32_t>{7, 10, 11, 12, 3}));
    EXPECT_TRUE(errors.empty()) << Joined(errors);
    // These cover a word, an open range, a range that runs backwards, two numbers on one line and
    // a number above 65535. None ends in a newline, so the last line is checked even when it is
    // unterminated.
    for (const char* bad : {"x", "5-", "5-3", "5 6", "70000"}) {
        SCOPED_TRACE(bad);
        errors.clear();
        ParseIdList("ids.txt", bad, &errors);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].rfind("ids.txt:1: ", 0), 0u) << errors[0];
    }
}

TEST(StrgenTest, TablesAreCheckedAgainstTheIdList) {
    const std::vector<std::int32_t> ids = {1, 2, 3};
    // Parse errors are dropped because these inputs are well formed, and CheckTables reports into
    // a list of its own.
    const auto parse = [](const char* path, const char* content) {
        Errors ignored;
        return ParseLangFile(path, content, &ignored);
    };
    struct Case {
        std::vector<LangFile> files;
        std::vector<std::string> errors;
    };
    const Case cases[] = {
        {{parse("en.txt", "@lang 0x0009\n1 \"a\"\n2 \"b\"\n3 \"c\"\n"),
          parse("de.txt", "@lang 0x0007\n2 \"b\"\n"), parse("fr.txt", "@lang 0x000C\n")},
         {}},
        {{parse("en.txt", "@lang 0x0009\n1 \"a\"\n3 \"c\"\n")}, {"en.txt:0: id 2 is missing"}},
        {{parse("en.txt", "@lang 0x0009\n1 \"a\"\n2 \"b\"\n3 \"c\"\n4 \"d\"\n")},
         {"en.txt:5: id 4 is not in the id list ids.txt"}},
        {{parse("en.txt", "@lang 0x0009\n1 \"a\"\n2 \"b\"\n3 \"c\"\n"),
          parse("de.txt", "@lang 0x0007\n9 \"b\"\n")},
         {"de.txt:2: id 9 is not in the id list ids.txt"}},
        {{parse("en.txt", "@lang 0x0009\n1 \"a\"\n2 \"b\"\n3 \"c\"\n"),
          parse("de.txt", "@lang 0x0009\n")},
         {"de.txt:1: language 0x0009 is also the language of en.txt"}},
        {{parse("de.txt", "@lang 0x0007\n1 \"a\"\n")},
         {"ids.txt:0: no table for the reference language 0x0009 (English)"}},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        Errors errors;
        CheckTables("ids.txt", ids, cases[i].files, &errors);
        // Compares the whole list, so an additional message fails as well. In the last case this
        // means that a lacking English table gives one error and not one for each id.
        EXPECT_EQ(errors, cases[i].errors);
    }
}

TEST(StrgenTest, EmitsSortedTablesWithExactBytes) {
    Errors errors;
    // Id 20 is written before id 10, and English before German, so that output in input order
    // would be noticed.
    const std::vector<LangFile> files = {
        ParseLangFile("en.txt", "@lang 0x0009\n20 \"b\\\"\\\\?\\n\xC2\xAB\"\n10 \"a\"\n", &errors),
        ParseLangFile("de.txt", "@lang 0x0007\n", &errors)};
    ASSERT_TRUE(errors.empty()) << Joined(errors);
    const std::string cpp = EmitCpp(files);
    const std::size_t a = cpp.find("{10, std::string_view(\"a\", 1)}");
    // The length counts decoded bytes, not the characters of the literal: b, quote, backslash,
    // '?', newline and the two bytes C2 AB make 7. Octal escapes end after three digits, so a
    // following character can't become part of one, and a '?' written as \077 can't form a
    // trigraph.
    const std::size_t b = cpp.find("{20, std::string_view(\"b\\\"\\\\\\077\\012\\302\\253\", 7)}");
    // Both positions are checked before they are compared, because npos is the largest value and a
    // missing second entry would otherwise pass as "later".
    EXPECT_NE(a, std::string::npos) << cpp;
    EXPECT_NE(b, std::string::npos) << cpp;
    EXPECT_LT(a, b);
    // A language without entries stays in the C++ list with an empty table, unlike in the resource
    // script, where it is left out.
    EXPECT_NE(cpp.find("{0x0007, {}}"), std::string::npos);
    EXPECT_NE(cpp.find("{0x0009, kLang0009}"), std::string::npos);
}

// The resource script: one table per language under its LANGUAGE (primary, sub-language),
// quotes doubled, the data's escapes kept, UTF-8 as it is; a language without entries has none.
TEST(StrgenTest, EmitsTheResourceScriptsTablesPerLanguage) {
    Errors errors;
    // The Chinese table is passed first, though its id is the highest, so the order checked below
    // has to come from sorting.
    const std::vector<LangFile> files = {
        ParseLangFile("zh.txt", "@lang 0x7C04\n5 \"\xE5\xBC\x80\"\n", &errors),
        ParseLangFile("en.txt", "@lang 0x0009\n20 \"b\\\"\\\\\\t\\n%s\"\n10 \"a\"\n", &errors),
        ParseLangFile("de.txt", "@lang 0x0007\n", &errors)};
    ASSERT_TRUE(errors.empty()) << Joined(errors);
    const std::string rc = EmitRc(files);
    // 65001 is the Windows code page for UTF-8. The texts are written as raw UTF-8 bytes, and a
    // resource compiler would read them in another code page without this line.
    EXPECT_NE(rc.find("#pragma code_page(65001)\n"), std::string::npos) << rc;
    const std::size_t en = rc.find(
        "LANGUAGE 9, 0\nSTRINGTABLE\nBEGIN\n"
        "    10, \"a\"\n"
        "    20, \"b\"\"\\\\\\t\\n%s\"\nEND\n");
    // A Windows language id keeps the primary language in its low 10 bits and the sub-language
    // above them. 0x7C04 gives 0x7C04 & 0x3FF = 4 and 0x7C04 >> 10 = 31.
    const std::size_t zh =
        rc.find("LANGUAGE 4, 31\nSTRINGTABLE\nBEGIN\n    5, \"\xE5\xBC\x80\"\nEND\n");
    EXPECT_NE(en, std::string::npos) << rc;
    EXPECT_NE(zh, std::string::npos) << rc;
    EXPECT_LT(en, zh) << "tables in the order of their language ids";
    EXPECT_EQ(rc.find("LANGUAGE 7,"), std::string::npos) << rc;
}

TEST(StrgenTest, GeneratorWritesNothingWhenAnythingIsWrong) {
    const fs::path dir =
        fs::temp_directory_path() /
        ("rk_strgen_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    // Output left by an earlier run under the same name would spoil the checks on which files
    // exist.
    fs::remove_all(dir);
    fs::create_directories(dir);
    // Binary mode keeps "\n" a single byte on each platform. The temporary stream is closed at the
    // end of its statement, so the file is complete before its path is returned.
    const auto write = [&](const char* name, const char* content) {
        std::ofstream(dir / name, std::ios::binary) << content;
        return (dir / name).string();
    };
    const std::string ids = write("ids.txt", "1-2\n");
    const std::string good = write("en.txt", "@lang 0x0009\n1 \"a\"\n2 \"b\"\n");
    const std::string bad = write("de.txt", "@lang 0x0007\n1 \"a\"\n1 \"b\"\n");
    const std::string out = (dir / "tables.cpp").string();

    std::ostringstream err;
    std::vector<std::string> args = {"--out", out, "--ids", ids, good};
    // RunGenerator returns 0 on success, 1 when an input is wrong or can't be read, and 2 when the
    // command line itself is incomplete.
    EXPECT_EQ(RunGenerator(args, err), 0) << err.str();
    EXPECT_TRUE(fs::exists(out));

    // The output of the good run is still there. The failing run must therefore remove the old
    // file, not merely refrain from writing, or a build could go on with stale tables.
    args.push_back(bad);
    EXPECT_EQ(RunGenerator(args, err), 1);
    // err keeps the text of the earlier runs, so each check searches for a message that belongs to
    // its own run.
    EXPECT_NE(err.str().find(bad + ":3: duplicate id 1 (first at line 2)"), std::string::npos)
        << err.str();
    EXPECT_FALSE(fs::exists(out)) << "a failed run leaves no table behind";

    std::vector<std::string> missing = {"--out", out, "--ids", ids, (dir / "none.txt").string()};
    EXPECT_EQ(RunGenerator(missing, err), 1);
    EXPECT_NE(err.str().find("none.txt:0: cannot be read"), std::string::npos);
    // The first command line lacks the id list and the tables, the second names no output of
    // either kind.
    std::vector<std::string> usage = {"--out", out};
    EXPECT_EQ(RunGenerator(usage, err), 2);
    std::vector<std::string> noOutput = {"--ids", ids, good};
    EXPECT_EQ(RunGenerator(noOutput, err), 2);

    // The resource script alone, and nothing of it after a failed run.
    const std::string rc = (dir / "tables.rc").string();
    // --rc is enough as the output: no --out is given, and the run still has to succeed.
    std::vector<std::string> script = {"--rc", rc, "--ids", ids, good};
    EXPECT_EQ(RunGenerator(script, err), 0) << err.str();
    EXPECT_TRUE(fs::exists(rc));
    script.push_back(bad);
    EXPECT_EQ(RunGenerator(script, err), 1);
    EXPECT_FALSE(fs::exists(rc)) << "a failed run leaves no script behind";
    fs::remove_all(dir);
}

TEST(StrgenTest, PlaceholdersAreReadAsPrintfWouldReadThem) {
    struct Case {
        const char* text;
        std::vector<std::string> places;
    };
    // A place is recorded as its full text, with flags, width, precision and length, since a
    // difference in any of them changes the argument printf fetches. "%%" is recorded too and uses
    // up both signs, so the s after it is plain text. In the last case q is no conversion after
    // ll, and "%5" ends before one.
    const Case cases[] = {
        {"no places", {}},
        {"Erasing: %s", {"%s"}},
        {"%s [/%s] %d%%", {"%s", "%s", "%d", "%%"}},
        {"%-8lu|%08X|%.*s|%I64d|%lld|%+.3f|%c",
         {"%-8lu", "%08X", "%.*s", "%I64d", "%lld", "%+.3f", "%c"}},
        {"%%s is no place", {"%%"}},
        {"100% sure", {"% s"}},  // a blank is a flag: printf reads "% s"
        {"50%, 5%!, %", {}},     // a '%' that starts no conversion
        {"%llq %5", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Placeholders(c.text), c.places);
    }
}

TEST(StrgenTest, TranslationsKeepTheEnglishPlacesInOrder) {
    Errors ignored;
    // The ids are placed so that id n stands on line n + 1, which is where the en.txt line numbers
    // in the expected messages come from.
    const LangFile en = ParseLangFile("en.txt",
                                      "@lang 0x0009\n"
                                      "1 \"Unable to open %s firmware file.\"\n"
                                      "2 \"%s of %d\"\n"
                                      "3 \"100%% done\\nnext line\"\n"
                                      "4 \"plain\"\n",
                                      &ignored);
    struct Case {
        const char* entry;  // line 2 of de.txt
        const char* error;  // empty: accepted
    };
    // Places must match in text and in order, since the arguments are passed in the English order.
    // "%S" differs from "%s" by case alone and is refused. In "100 % dauert" the blank counts as a
    // flag and the d of the word as the conversion, which gives "% d" where English has "%%".
    const Case cases[] = {
        {"1 \"Die Firmware-Datei %s kann nicht geöffnet werden.\"", ""},
        {"3 \"100%% fertig, kein Zeilenumbruch\"", ""},  // line breaks may differ
        {"4 \"schlicht\"", ""},
        {"2 \"%d von %s\"",
         "de.txt:2: id 2 has the places [%d %s] where English (en.txt:3) has [%s %d]"},
        {"1 \"Datei kann nicht geöffnet werden.\"",
         "de.txt:2: id 1 has the places [none] where English (en.txt:2) has [%s]"},
        {"4 \"schlicht %s\"",
         "de.txt:2: id 4 has the places [%s] where English (en.txt:5) has [none]"},
        {"1 \"Datei %S\"", "de.txt:2: id 1 has the places [%S] where English (en.txt:2) has [%s]"},
        {"3 \"100 % dauert\"",
         "de.txt:2: id 3 has the places [% d] where English (en.txt:4) has [%%]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        const std::vector<LangFile> files = {
            en, ParseLangFile("de.txt", std::string("@lang 0x0007\n") + c.entry + "\n", &ignored)};
        Errors errors;
        CheckPlaceholders(files, &errors);
        if (*c.error == '\0') {
            EXPECT_TRUE(errors.empty()) << Joined(errors);
        } else {
            ASSERT_EQ(errors.size(), 1u) << Joined(errors);
            // Compares the beginning only, so the message may go on after the part given here.
            EXPECT_EQ(errors[0].rfind(c.error, 0), 0u) << errors[0];
        }
    }
}

// The generator as the build runs it: a deliberately broken translation stops it, naming file,
// line, id and places; the real tables pass every check.
TEST(StrgenTest, GeneratorRefusesAPlaceMismatchAndAcceptsTheRealTables) {
    const fs::path dir =
        fs::temp_directory_path() /
        ("rk_strgen_places_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path strings = fs::path(RK_SOURCE_DIR) / "resources" / "strings";
    const std::string out = (dir / "tables.cpp").string();
    std::vector<std::string> args = {"--out", out, "--ids", (strings / "ids.txt").string()};
    for (const char* lang : {"en", "es", "zh_hant", "de", "fr", "it", "ja", "ko", "zh_hans"}) {
        args.push_back((strings / (std::string(lang) + ".txt")).string());
    }

    std::ostringstream err;
    // The unchanged tables must pass first. Otherwise the failure further down could have a cause
    // other than the altered entry.
    EXPECT_EQ(RunGenerator(args, err), 0) << err.str();
    EXPECT_TRUE(fs::exists(out));

    // German with the "%s" of its "Writing: %s" entry broken into "%d".
    std::ifstream in(strings / "de.txt", std::ios::binary);
    std::ostringstream de;
    de << in.rdbuf();
    std::string broken = de.str();
    // The newline before and the blank after pin the match to an id at the start of a line, so
    // neither a longer number nor digits inside a text can match.
    const std::size_t entry = broken.find("\n3196 ");
    ASSERT_NE(entry, std::string::npos) << "de.txt translates 3196";
    const std::size_t place = broken.find("%s", entry);
    // The "%s" has to lie in the same line as the id. The search for the line's end starts at
    // entry + 1 because entry itself is a newline. A place that wasn't found is npos and fails
    // here too.
    ASSERT_LT(place, broken.find('\n', entry + 1));
    broken.replace(place, 2, "%d");
    const auto line =
        2 + std::count(broken.begin(), broken.begin() + static_cast<long>(entry), '\n');
    std::ofstream(dir / "de.txt", std::ios::binary) << broken;
    // Only the German path is exchanged, in its old position, so the second run differs from the
    // first in that one file.
    for (std::string& a : args) {
        if (a == (strings / "de.txt").string()) {
            a = (dir / "de.txt").string();
        }
    }
    // A fresh stream, so the messages searched below can't come from the first run.
    std::ostringstream err2;
    EXPECT_EQ(RunGenerator(args, err2), 1);
    const std::string expected = (dir / "de.txt").string() + ":" + std::to_string(line) +
                                 ": id 3196 has the places [%d] where English";
    EXPECT_NE(err2.str().find(expected), std::string::npos) << err2.str();
    EXPECT_NE(err2.str().find("has [%s]"), std::string::npos) << err2.str();
    EXPECT_FALSE(fs::exists(out)) << "a failed run leaves no table behind";
    fs::remove_all(dir);
}
