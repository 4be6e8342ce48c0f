// The options word of a run and the questions that lead to it, through the whole Start flow.
#include <gtest/gtest.h>

#include "tests/ui/dialog_doubles.h"

namespace {

constexpr int kYes = 6;
constexpr int kNo = 7;
constexpr int kNoRun = -1;  // no Update call expected

struct OptionCase {
    const char* name;
    RkDialogLayout layout;
    const char* commandLine;
    bool corrupt;
    bool realloc;
    std::uint8_t major;
    std::uint16_t features;
    int eraseDefault;  // the product's erase / format defaults (records 171, 172)
    int formatDefault;
    std::vector<int> answers;
    std::vector<int> questions;  // string ids asked, in order
    int options;                 // the first Update's word, or kNoRun
};

void PrintTo(const OptionCase& c, std::ostream* os) {
    *os << c.name;
}

const RkDialogLayout kStd = RkDialogLayout::kStandard;
const RkDialogLayout kAdv = RkDialogLayout::kAdvanced;
const RkDialogLayout kMin = RkDialogLayout::kMinimal;

const OptionCase kCases[] = {
    {"download only", kStd, "", false, false, 5, 0, 0, 0, {}, {}, 0x0001},
    {"format box, old protocol", kStd, "/format", false, false, 5, 0, 0, 0, {}, {}, 0x0183},
    {"erasemedia, old protocol", kStd, "/erasemedia", false, false, 5, 0, 0, 0, {}, {}, 0x01CF},
    {"erasemedia with recover2dd",
     kStd,
     "/erasemedia /recover2dd",
     false,
     false,
     5,
     0,
     0,
     0,
     {},
     {},
     0x01DF},
    {"erasemedia, new protocol without feature",
     kStd,
     "/erasemedia",
     false,
     false,
     6,
     0,
     0,
     0,
     {},
     {},
     0x000F},
    {"new protocol keeps the store", kStd, "", false, false, 6, 0x0100, 0, 0, {}, {}, 0x0101},
    {"reallocation asks for the format", kStd, "", false, true, 5, 0, 0, 0, {kYes}, {3161}, 0x01CB},
    {"reallocation declined", kStd, "", false, true, 5, 0, 0, 0, {kNo}, {3161}, kNoRun},
    {"corrupt store asks", kAdv, "", true, false, 5, 0, 0, 0, {kYes}, {3640}, 0x01CF},
    {"corrupt store declined", kAdv, "", true, false, 5, 0, 0, 0, {kNo}, {3640}, kNoRun},
    {"corrupt store under default", kStd, "/default", true, false, 5, 0, 0, 0, {}, {}, 0x01CF},
    {"corrupt store under silent", kMin, "/silent", true, false, 5, 0, 0, 0, {}, {}, 0x01CF},
    {"corrupt store, format box checked", kStd, "/format", true, false, 5, 0, 0, 0, {}, {}, 0x01CF},
    {"corrupt store, minimal", kMin, "", true, false, 5, 0, 0, 0, {kYes}, {3640}, 0x01CF},
    {"corrupt store, minimal with format",
     kMin,
     "/format",
     true,
     false,
     5,
     0,
     0,
     0,
     {},
     {},
     0x01CF},
    {"minimal with format", kMin, "/format", false, false, 5, 0, 0, 0, {}, {}, 0x0183},
    {"minimal with recover2dd", kMin, "/recover2dd", false, false, 6, 0, 0, 0, {}, {}, 0x0013},
    {"product forces erase", kStd, "", false, false, 5, 0, 1, 0, {kYes}, {3161}, 0x01CF},
    {"product forces erase, declined", kStd, "", false, false, 5, 0, 1, 0, {kNo}, {3161}, kNoRun},
    {"product forces erase, default", kStd, "/default", false, false, 5, 0, 1, 0, {}, {}, 0x01CF},
    {"product forces format, minimal", kMin, "", false, false, 6, 0, 0, 1, {}, {}, 0x0003},
    {"product forces format, standard asks at Start",
     kStd,
     "",
     false,
     false,
     6,
     0,
     0,
     1,
     {kYes},
     {3631},
     0x0003},
    {"product forces format, declined at Start",
     kStd,
     "",
     false,
     false,
     6,
     0,
     0,
     1,
     {kNo},
     {3631},
     kNoRun},
};

class OptionWord : public testing::TestWithParam<OptionCase> {};

TEST_P(OptionWord, ComposedFromControlsOptionsProductAndPlayer) {
    const OptionCase& c = GetParam();
    RkDialogRig rig(c.layout, c.commandLine);
    rig.engine.corrupt = c.corrupt;
    rig.engine.reallocNeeded = c.realloc;
    rig.engine.major = c.major;
    rig.engine.features = c.features;
    rig.config.SetEraseDefault(c.eraseDefault);
    rig.config.SetFormatDefault(c.formatDefault);
    for (int a : c.answers) {
        rig.view.Answer({a});
    }
    rig.Open().OnStart();

    std::vector<std::string> expectedQuestions;
    for (int id : c.questions) {
        expectedQuestions.push_back(rig.Text(id));
    }
    EXPECT_EQ(rig.Questions(), expectedQuestions);
    const auto updates = rig.engine.Updates();
    if (c.options == kNoRun) {
        EXPECT_TRUE(updates.empty());
        EXPECT_EQ(rig.engine.Count("reset chip"), 0);
        // Nothing had been reset: a declined question ends the run quietly.
        EXPECT_EQ(rig.owner.ExitCode(), 0);
    } else {
        ASSERT_FALSE(updates.empty());
        EXPECT_EQ(updates.front(), c.options) << std::hex << updates.front();
        EXPECT_EQ(rig.engine.Count("reset chip"), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, OptionWord, testing::ValuesIn(kCases),
                         [](const auto& p) { return RkTestName(p.param.name); });

// A "Yes" to a question asked during the run shows the choice it implies in the advanced layout,
// and every option control stays as disabled as the run made it: the file-system list too.
TEST(OptionWordControls, AYesDuringTheRunChecksTheBoxesAndLeavesTheOptionsDisabled) {
    struct Case {
        const char* name;
        bool corrupt;
        bool realloc;
        int question;
        bool fullErase;  // the Full Media Erase box shows the erase
    };
    const Case cases[] = {
        {"corrupt licence store", true, false, 3640, true},
        {"erase requires format", false, true, 3161, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RkDialogRig rig(kAdv);
        rig.engine.corrupt = c.corrupt;
        rig.engine.reallocNeeded = c.realloc;
        rig.view.Answer({kYes});
        CRkUpdaterDlg& dlg = rig.Open();
        // The search found the player: the options were open before Start.
        ASSERT_TRUE(rig.view.Enabled(RkDlgCtl::kFileSystem));
        dlg.OnStart();
        EXPECT_EQ(rig.Questions(), std::vector<std::string>{rig.Text(c.question)});
        EXPECT_TRUE(rig.view.Checked(RkDlgCtl::kFormat));
        EXPECT_EQ(rig.view.Checked(RkDlgCtl::kFullErase), c.fullErase);
        for (const int id : {RkDlgCtl::kFormat, RkDlgCtl::kFullErase, RkDlgCtl::kFileSystemLabel,
                             RkDlgCtl::kFileSystem}) {
            EXPECT_FALSE(rig.view.Enabled(id)) << id;
        }
    }
}

// The advanced layout's Full Media Erase box asks for the erase; its box checks Format too.
TEST(OptionWordControls, FullMediaEraseBoxErases) {
    RkDialogRig rig(kAdv);
    CRkUpdaterDlg& dlg = rig.Open();
    rig.view.Click(RkDlgCtl::kFullErase, true);
    dlg.OnFullMediaErase();
    EXPECT_TRUE(rig.view.Checked(RkDlgCtl::kFormat));
    EXPECT_TRUE(rig.view.Enabled(RkDlgCtl::kFileSystem));
    dlg.OnStart();
    EXPECT_TRUE(rig.Questions().empty());
    ASSERT_EQ(rig.engine.Updates().size(), 1u);
    EXPECT_EQ(rig.engine.Updates()[0], 0x01CF);
}

// A failing allocation query ends the run with its code.
TEST(OptionWordControls, ReallocationQueryFailureIsTheRunsResult) {
    RkDialogRig rig(kStd);
    rig.engine.reallocResult = RKERR_SCSI_COMMAND;
    rig.Open().OnStart();
    EXPECT_TRUE(rig.engine.Updates().empty());
    EXPECT_EQ(rig.owner.ExitCode(), RKERR_SCSI_COMMAND);
}

// Ticking Format Data Area in the standard layout asks; No takes the tick back. The advanced
// layout never asks; clearing Format there clears Full Media Erase.
TEST(OptionWordControls, FormatBoxHandlers) {
    RkDialogRig std(kStd);
    CRkUpdaterDlg& s = std.Open();
    std.view.Answer({kNo});
    std.view.Click(RkDlgCtl::kFormat, true);
    s.OnFormatDataArea();
    EXPECT_EQ(std.Questions(), std::vector<std::string>{std.Text(3162)});
    EXPECT_FALSE(std.view.Checked(RkDlgCtl::kFormat));

    RkDialogRig adv(kAdv, "/erasemedia");
    CRkUpdaterDlg& a = adv.Open();
    adv.view.Click(RkDlgCtl::kFormat, false);
    a.OnFormatDataArea();
    EXPECT_FALSE(adv.view.Checked(RkDlgCtl::kFullErase));
    EXPECT_FALSE(adv.view.Enabled(RkDlgCtl::kFileSystem));
    EXPECT_TRUE(adv.Questions().empty());
}

}  // namespace
