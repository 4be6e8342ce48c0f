/*
 * Runs table-driven checks of looking up a text by id and language, and of filling the %s places
 * in a text. The lookup cases share one constant set of small tables whose texts name their table,
 * so a wrong fallback shows in the result. A trace names the failing case, since one loop covers
 * many of them.
 */
#include <gtest/gtest.h>

#include <string>

#include "framework/string_table.h"
#include "framework/text_format.h"

namespace {

// Id 4 is in no table, so looking it up goes through every fallback and finds nothing.
constexpr RkStringEntry kEnglish[] = {{1, "en-1"}, {2, "en-2"}, {3, "en-3"}, {5, "en-5"}};
constexpr RkStringEntry kGerman[] = {{1, "de-1"}, {2, "de-2"}};
constexpr RkStringEntry kSwissGerman[] = {{2, "ch-2"}};
constexpr RkStringEntry kTraditionalChinese[] = {{1, "tw-1"}};
// The low ten bits of a language id are its primary language: 0x0807 & 0x3FF is 0x0007, so Swiss
// German falls back to kGerman.
constexpr RkStringTable kTables[] = {
    {0x0009, kEnglish}, {0x0007, kGerman}, {0x0807, kSwissGerman}, {0x0404, kTraditionalChinese},
    {0x0011, {}},
};

}  // namespace

TEST(StringTableTest, ExactThenPrimaryThenEnglish) {
    struct Case {
        int id;
        std::uint16_t lang;
        const char* expected;  // nullptr: not found
    };
    const Case cases[] = {
        {2, 0x0807, "ch-2"},  // exact
        {1, 0x0807, "de-1"},  // primary language
        {3, 0x0807, "en-3"},  // English
        {1, 0x0407, "de-1"},  {1, 0x0007, "de-1"},   {5, 0x0007, "en-5"},
        {1, 0x0404, "tw-1"},  {1, 0x0804, "en-1"},  // no table for the primary language 0x0004
        {1, 0x0011, "en-1"},                        // empty table
        {1, 0x0409, "en-1"},  {1, 0x0000, "en-1"},   {4, 0x0807, nullptr},
        {4, 0x0009, nullptr}, {-1, 0x0009, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.id << " in 0x" << std::hex << c.lang);
        const auto text = RkFindString(kTables, c.id, c.lang);
        if (c.expected == nullptr) {
            EXPECT_FALSE(text.has_value());
        } else {
            // Ends the test on an empty result, because the next line dereferences it.
            ASSERT_TRUE(text.has_value());
            EXPECT_EQ(*text, c.expected);
        }
    }
    // Without tables there is not even English to fall back on.
    EXPECT_FALSE(RkFindString({}, 1, 0x0009).has_value());
}

TEST(TextFormatTest, FillsOnlyStringPlaces) {
    struct Case {
        const char* format;
        std::vector<std::string_view> args;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"Erasing: %s", {"Updater"}, "Erasing: Updater"},
        {"%s-%s", {"a", "b"}, "a-b"},
        {"%s and %s", {"a"}, "a and "},         // a place without argument stays empty
        {"no places", {"a"}, "no places"},      // extra arguments are ignored
        {"100%% %d %x %", {}, "100% %d %x %"},  // nothing but %s takes an argument
        {"%s", {"%s%%"}, "%s%%"},               // arguments are not formats
        {"", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(RkFormatText(c.format, c.args), c.expected);
    }
    // The escaped %%, the %d and the lone % at the end do not count.
    EXPECT_EQ(RkCountTextArguments("%s %% %s %d %"), 2u);
}
