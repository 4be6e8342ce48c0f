/*
 * Checks the calculations behind the message box without opening a window. One part maps a message
 * kind to its caption, icons and buttons. Another splits text into lines, measures them with a
 * given font and wraps them into rows. The last places icon, message, buttons and details from
 * sizes that the tests supply directly. FixedFont and CharCount make text width a plain multiple
 * of the byte count, so that the expected numbers can be worked out by hand.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/resource.h"
#include "resources/string_tables.h"
#include "ui/presenter/message_box.h"

namespace {

// A font in which every byte is 7 pixels wide and a line 13 pixels high; tabs are 28 wide.
RkTextMetrics FixedFont() {
    // Width counts bytes, so "abc" is 21 pixels wide, and an empty text still has the height of a
    // line.
    return {[](std::string_view text) {
                return RkTextSize{static_cast<int>(text.size()) * 7, 13};
            },
            28};
}

// Used where widths are given in characters instead of pixels. It counts bytes, so a two-byte
// character has width 2.
int CharCount(std::string_view text) {
    return static_cast<int>(text.size());
}

TEST(MessageKinds, CaptionsIconsAndButtonsPerKind) {
    CRkResource res(nullptr, RkBuiltInStringTables(), kRkLangEnglish);
    struct Case {
        RkMessageKind kind;
        const char* caption;
        RkBoxIcon boxIcon;
        RkBoxIcon detailIcon;
        std::vector<RkBoxButton> plainRow;
        std::vector<RkBoxButton> detailsRow;
    };
    using B = RkBoxButton;
    // Show details is added at the end of the row, which leaves the order of the other buttons the
    // same with and without details.
    const Case cases[] = {
        {kMsgError,
         "Error",
         RkBoxIcon::kError,
         RkBoxIcon::kError,
         {B::kOk},
         {B::kOk, B::kShowDetails}},
        {kMsgInformation,
         "Information",
         RkBoxIcon::kInformation,
         RkBoxIcon::kInformation,
         {B::kOk},
         {B::kOk, B::kShowDetails}},
        {kMsgWarning,
         "Warning",
         RkBoxIcon::kWarning,
         RkBoxIcon::kWarning,
         {B::kOk},
         {B::kOk, B::kShowDetails}},
        {kMsgOption,
         "Option",
         RkBoxIcon::kQuestion,
         RkBoxIcon::kQuestion,
         {B::kYes, B::kNo},
         {B::kYes, B::kNo, B::kShowDetails}},
        // unlisted kinds: no caption, no icon in the plain box, the error icon with details
        {1, "", RkBoxIcon::kNone, RkBoxIcon::kError, {B::kOk}, {B::kOk, B::kShowDetails}},
        {7, "", RkBoxIcon::kNone, RkBoxIcon::kError, {B::kOk}, {B::kOk, B::kShowDetails}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const RkMessageKindInfo info = RkGetMessageKindInfo(c.kind);
        EXPECT_EQ(RkMessageCaption(c.kind, res), c.caption);
        EXPECT_EQ(info.boxIcon, c.boxIcon);
        EXPECT_EQ(info.detailIcon, c.detailIcon);
        EXPECT_EQ(RkMessageButtonRow(c.kind, false), c.plainRow);
        EXPECT_EQ(RkMessageButtonRow(c.kind, true), c.detailsRow);
    }
}

TEST(TextMeasuring, LineCountAndSplitting) {
    struct Case {
        const char* text;
        std::vector<std::string> lines;
    };
    // A line keeps its line feed, so joining the lines gives back the text. Empty text still
    // counts as one line.
    const Case cases[] = {
        {"", {""}},
        {"one", {"one"}},
        {"one\ntwo", {"one\n", "two"}},
        {"one\ntwo\n", {"one\n", "two\n"}},  // a final line feed opens no line
        {"\n", {"\n"}},
        {"a\n\nb", {"a\n", "\n", "b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The count and the split are separate functions and have to agree for every text.
        EXPECT_EQ(RkCountLines(c.text), static_cast<int>(c.lines.size()));
        std::vector<std::string> texts;
        for (const RkTextLine& line : RkSplitLines(c.text)) {
            texts.push_back(line.text);
        }
        EXPECT_EQ(texts, c.lines);
    }
}

TEST(TextMeasuring, TabsAreTakenOutWithTheirPositions) {
    const std::vector<RkTextLine> lines = RkSplitLines("a\tb\t\tc\nx\ty");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "abc\n");
    // Positions are those in the line before its tabs are removed: in "a", tab, "b", tab, tab, "c"
    // the tabs stand at 1, 3 and 4. They start again from 0 on each line.
    EXPECT_EQ(lines[0].tabPositions, (std::vector<int>{1, 3, 4}));
    EXPECT_EQ(lines[1].text, "xy");
    EXPECT_EQ(lines[1].tabPositions, (std::vector<int>{1}));

    // Measured as the text without tabs (and without its line feed) plus a tab width per tab.
    const RkTextSize size = RkMeasureLine(lines[0], FixedFont(), 1024, 0);
    // Three characters give 21 and three tabs 84, together 105 pixels.
    EXPECT_EQ(size.width, 3 * 7 + 3 * 28);
    EXPECT_EQ(size.height, 13);
}

TEST(TextMeasuring, WrapsAtThreeFifthsOfTheScreen) {
    struct Case {
        int chars;
        int screen;
        int indent;
        RkTextSize expected;
    };
    // The limit is 1024 / 5 * 3 = 612 in whole numbers, and the indent plays no part in it. Only a
    // line beyond it is narrowed, by 45 plus the indent: 612 - 77 = 535 with indent 32, 612 - 45 =
    // 567 with none. For a screen of 60 the limit is 36, and 36 - 45 would be negative, so the
    // width is held at 1.
    const Case cases[] = {
        {80, 1024, 32, {560, 13}},  // 560 <= 612: one line
        {87, 1024, 32, {609, 13}},  // 609 <= 612: still one line
        {88, 1024, 32, {535, 26}},  // 616 > 612: 612 - 77 wide, two rows
        {200, 1024, 0, {567, 39}},  // 1400 / 567 rounded up
        {10, 60, 0, {1, 13 * 70}},  // a screen narrower than the margins: 1 pixel rows
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chars);
        const RkTextLine line{std::string(static_cast<std::size_t>(c.chars), 'W'), {}};
        const RkTextSize size = RkMeasureLine(line, FixedFont(), c.screen, c.indent);
        EXPECT_EQ(size.width, c.expected.width);
        EXPECT_EQ(size.height, c.expected.height);
    }
}

TEST(TextMeasuring, BlockTakesTheWidestLineAndAddsTheHeights) {
    const RkTextBlock block =
        RkMeasureText("short\n" + std::string(100, 'x') + "\nmid line\n", FixedFont(), 1024, 32);
    ASSERT_EQ(block.lines.size(), 3u);
    // The 100 characters need 700 pixels, which is over 612, so the line becomes 535 wide and two
    // rows high. The other two lines are only 35 and 56 wide.
    EXPECT_EQ(block.size.width, 535);  // the wrapped long line
    EXPECT_EQ(block.size.height, 13 + 26 + 13);
    EXPECT_EQ(RkMeasureText("", FixedFont(), 1024, 0).size.height, 13);
}

TEST(TextWrapping, BreaksAtBlanksAndCutsOverlongWords) {
    struct Case {
        const char* text;
        int width;
        std::vector<std::string> rows;
    };
    // A word that fits exactly stays on the row: "one two" has 7 characters at width 7. After an
    // overlong word is cut, its rest can share a row only if the next word fits too; "ij xy" needs
    // 5, so at width 4 it is split.
    const Case cases[] = {
        {"", 10, {""}},
        {"fits", 10, {"fits"}},
        {"one two three", 7, {"one two", "three"}},
        {"one  two   three", 9, {"one two", "three"}},  // runs of blanks fold into one
        {"abcdefghij xy", 4, {"abcd", "efgh", "ij", "xy"}},
        {"abcdefghij xy", 5, {"abcde", "fghij", "xy"}},
        {"a", 0, {"a"}},  // every row takes at least one character
        // "é" is two bytes: a cut never falls inside it
        {"\xC3\xA9\xC3\xA9\xC3\xA9", 3, {"\xC3\xA9", "\xC3\xA9", "\xC3\xA9"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(RkWrapLine(c.text, CharCount, c.width), c.rows);
    }
}

TEST(MessageBoxLayout, OneLineMessageIsCentredOnTheIconAndTheBoxFitsTheWidest) {
    RkMessageBoxInput in;
    in.kind = kMsgError;
    in.icon = {32, 32};
    in.button = {75, 23};
    in.lineHeight = 13;
    in.message = {200, 13};
    in.details = {0, 13};
    const RkMessageBoxLayout out = RkLayOutMessageBox(in);

    EXPECT_EQ(out.icon.left, 15);
    EXPECT_EQ(out.icon.bottom, 47);
    EXPECT_EQ(out.message.left, 62);
    // Half the icon height less half the line height, 13 / 2 = 6 in whole numbers, plus the margin
    // of 15 gives 25. That puts the middle of the line level with the middle of the icon.
    EXPECT_EQ(out.message.top, 16 - 6 + 15);
    // The message starts at 62, which is margin, icon and margin again (15 + 32 + 15), so the box
    // is 277 wide.
    EXPECT_EQ(out.width, 62 + 200 + 15);
    ASSERT_EQ(out.buttons.size(), 1u);
    EXPECT_EQ(out.buttons[0].id, RkBoxButton::kOk);
    // a row of one button, centred: (277 - 79 + 4) / 2
    EXPECT_EQ(out.buttons[0].rect.left, 101);
    EXPECT_EQ(out.buttons[0].rect.top, 47 + 15);
    // The icon's lower edge at 47, a margin, the button height of 23 and another margin add up to
    // 100.
    EXPECT_EQ(out.separator.top, 23 + 47 + 30);
    // Without the details the box ends at the separator. The details are still given a place below
    // it.
    EXPECT_EQ(out.collapsedHeight, out.separator.bottom);
    EXPECT_EQ(out.details.top, 23 + 47 + 46);
}

TEST(MessageBoxLayout, QuestionWithDetailsHasThreeButtonsAndExpandsBelowTheDetails) {
    RkMessageBoxInput in;
    in.kind = kMsgOption;
    in.hasDetails = true;
    in.icon = {32, 32};
    in.button = {75, 23};
    in.lineHeight = 13;
    in.message = {100, 39};  // three lines: starts at the top
    in.details = {400, 26};
    const RkMessageBoxLayout out = RkLayOutMessageBox(in);

    EXPECT_EQ(out.message.top, 15);
    // The message ends at 54 and the icon at 47. Buttons and details are placed from the lower of
    // the two, so that they clear both.
    const int top = 15 + 39;  // the message reaches lower than the icon
    ASSERT_EQ(out.buttons.size(), 3u);
    EXPECT_EQ(out.buttons[0].id, RkBoxButton::kYes);
    EXPECT_EQ(out.buttons[1].id, RkBoxButton::kNo);
    EXPECT_EQ(out.buttons[2].id, RkBoxButton::kShowDetails);
    EXPECT_EQ(out.buttons[1].rect.left, out.buttons[0].rect.right + 4);
    EXPECT_EQ(out.buttons[2].rect.left, out.buttons[1].rect.right + 4);
    // The details need 430, more than the message with its icon (62 + 100 + 15 = 177) and the
    // button row (3 * 75 + 2 * 4 = 233).
    EXPECT_EQ(out.width, 15 + 400 + 15);  // the details are the widest
    // Each button takes 79 with its gap, and the 4 gives back the gap after the last one. That is
    // 197 / 2 = 98 in whole numbers, so the buttons start at 98, 177 and 256.
    EXPECT_EQ(out.buttons[0].rect.left, (430 - 3 * 79 + 4) / 2);
    EXPECT_EQ(out.details.bottom, 23 + top + 46 + 26);
    // The details end at 149, and the margin brings the expanded box to 164.
    EXPECT_EQ(out.expandedHeight, out.details.bottom + 15);
    // The collapsed box has to end above the details, or part of them would show before they are
    // asked for.
    EXPECT_LT(out.collapsedHeight, out.details.top);
}

}  // namespace
