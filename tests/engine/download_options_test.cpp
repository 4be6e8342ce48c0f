// The options policy as a table: choices, product defaults and the player's state in, the
// options word and the questions (in order) out.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "engine/download_options.h"

namespace {

using Q = RkRunQuestion;
constexpr Q kCorrupt = Q::kCorruptStore;
constexpr Q kNeedsFormat = Q::kEraseNeedsFormat;

// One row of the table. `keep` comes last and defaults to false, so a row names it only where the
// plan must keep the data area.
struct Case {
    const char* name;
    RkOptionInputs in;
    RkUpdateOptions options;
    std::vector<Q> questions;
    // The data area's files are kept: a format nobody asked for.
    bool keep = false;
};

// Sets the flags given as pointers to members and leaves the others at their defaults. Level 5 is
// the default here, so a row that names no level tests the behaviour below level 6.
RkOptionInputs In(std::initializer_list<bool RkOptionInputs::*> flags, std::uint8_t major = 5,
                  std::uint16_t features = 0) {
    RkOptionInputs in;
    for (bool RkOptionInputs::*f : flags) {
        in.*f = true;
    }
    in.protocolMajor = major;
    in.features = features;
    return in;
}

using I = RkOptionInputs;
// Read rows in pairs to see what one input changes. A chosen format gives 0x0183 at level 5 and
// 0x0003 at level 6, so the level accounts for 0x0180; at level 6 the feature brings 0x0100 back.
// recover2dd adds 0x0010, but not to a plain download. An erase or a reallocation asks the format
// question when the box is shown unchecked, a forced erase even when it is checked. `keep` is true
// in the reallocation and corrupt-store rows where no choice or force asked for a format or an
// erase.
const Case kCases[] = {
    {"download only, no box", In({}), 0x0001, {}},
    {"download only, box unchecked", In({&I::formatBox}), 0x0001, {}},
    {"format chosen, old protocol", In({&I::formatBox, &I::formatChosen}), 0x0183, {}},
    {"format chosen, new protocol", In({&I::formatBox, &I::formatChosen}, 6), 0x0003, {}},
    {"new protocol keeps the store", In({}, 6, 0x0100), 0x0101, {}},
    {"feature bit means nothing below level 6", In({}, 5, 0x0100), 0x0001, {}},
    {"erase with the box checked",
     In({&I::formatBox, &I::formatChosen, &I::eraseChosen}),
     0x01CF,
     {}},
    {"erase with the box unchecked asks",
     In({&I::formatBox, &I::eraseChosen}),
     0x01CF,
     {kNeedsFormat}},
    {"erase without a box asks nothing", In({&I::eraseChosen}), 0x01CF, {}},
    {"erase with recover2dd", In({&I::eraseChosen, &I::recover2dd}), 0x01DF, {}},
    {"erase, new protocol without feature", In({&I::eraseChosen}, 6), 0x000F, {}},
    {"erase, new protocol with feature", In({&I::eraseChosen}, 6, 0x0100), 0x010F, {}},
    {"recover2dd without a format does nothing", In({&I::recover2dd}, 6), 0x0001, {}},
    {"recover2dd with a format", In({&I::formatChosen, &I::recover2dd}, 6), 0x0013, {}},
    {"forced erase always asks",
     In({&I::formatBox, &I::formatChosen, &I::eraseChosen, &I::forceErase}),
     0x01CF,
     {kNeedsFormat}},
    {"forced erase asks without a box too",
     In({&I::eraseChosen, &I::forceErase}),
     0x01CF,
     {kNeedsFormat}},
    {"forced format", In({&I::forceFormat}, 6), 0x0003, {}},
    {"reallocation with the box unchecked asks",
     In({&I::formatBox, &I::reallocationNeeded}),
     0x01CB,
     {kNeedsFormat},
     true},
    {"reallocation with the box checked",
     In({&I::formatBox, &I::formatChosen, &I::reallocationNeeded}),
     0x01CB,
     {}},
    {"reallocation without a box", In({&I::reallocationNeeded}, 6), 0x000B, {}, true},
    {"reallocation under a forced format",
     In({&I::reallocationNeeded, &I::forceFormat}),
     0x01CB,
     {}},
    // A corrupt store forces the erase; its question stands for the format's.
    {"corrupt store asks once", In({&I::formatBox, &I::storeCorrupt}), 0x01CF, {kCorrupt}, true},
    {"corrupt store without a box", In({&I::storeCorrupt}), 0x01CF, {kCorrupt}, true},
    {"corrupt store, format chosen",
     In({&I::formatBox, &I::formatChosen, &I::storeCorrupt}),
     0x01CF,
     {}},
    {"corrupt store under a forced erase asks both",
     In({&I::formatBox, &I::storeCorrupt, &I::forceErase}),
     0x01CF,
     {kCorrupt, kNeedsFormat}},
    // What the player says counts only where the policy looks at it.
    {"erase chosen: the store's state is not looked at",
     In({&I::formatBox, &I::formatChosen, &I::eraseChosen, &I::storeCorrupt}),
     0x01CF,
     {}},
    {"corrupt store: the reallocation is not looked at",
     In({&I::formatChosen, &I::storeCorrupt, &I::reallocationNeeded}),
     0x01CF,
     {}},
};

class DownloadOptions : public testing::TestWithParam<Case> {};

TEST_P(DownloadOptions, WordAndQuestions) {
    const Case& c = GetParam();
    const RkOptionPlan plan = RkComposeDownloadOptions(c.in);
    EXPECT_EQ(plan.options, c.options) << std::hex << plan.options;
    // The plan's questions count up to questionCount; what lies past it is not part of the answer.
    const std::vector<Q> asked(plan.questions.begin(),
                               plan.questions.begin() + static_cast<long>(plan.questionCount));
    EXPECT_EQ(asked, c.questions);
    EXPECT_EQ(plan.keepDataArea, c.keep);
    // Pure: the same inputs give the same plan.
    const RkOptionPlan again = RkComposeDownloadOptions(c.in);
    EXPECT_EQ(again.options, plan.options);
    EXPECT_EQ(again.questionCount, plan.questionCount);
}

// Test names may hold letters, digits and underscores, so any other character becomes an
// underscore: "format chosen, old protocol" turns into format_chosen__old_protocol. Names must
// stay unique after that, so two rows may not differ in punctuation alone.
std::string Name(const testing::TestParamInfo<Case>& p) {
    std::string name;
    for (const char* s = p.param.name; *s != 0; ++s) {
        // isalnum is undefined for a negative char, hence the cast.
        name += std::isalnum(static_cast<unsigned char>(*s)) != 0 ? *s : '_';
    }
    return name;
}

// Each row becomes a test of its own, so one failing row does not hide the others.
INSTANTIATE_TEST_SUITE_P(Table, DownloadOptions, testing::ValuesIn(kCases), Name);

}  // namespace
