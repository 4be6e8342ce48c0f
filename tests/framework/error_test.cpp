/*
 * Checks how an error record copies a failing object's source name and codes, and which parts
 * survive later calls. One record runs through a single test, so each step builds on the state
 * left by the step before it.
 */
#include <gtest/gtest.h>

#include "framework/error.h"

namespace {

class Failing : public CRkBase {
public:
    Failing(RkResult code, std::uint32_t sys) : CRkBase("CRkSystemDrive") { SetError(code, sys); }
};

}  // namespace

TEST(ErrorRecordTest, SaveStatusVariantsAndClear) {
    CRkError e;
    EXPECT_EQ(e.GetDriveIndex(), CRkError::kNoDrive);
    EXPECT_EQ(e.GetCode(), 0);
    EXPECT_TRUE(e.GetSourceName().empty());

    const Failing f(RKERR_VERIFY_FAILED, 5);
    e.SaveStatusWithIndex(f, 3);
    EXPECT_EQ(e.GetSourceName(), "CRkSystemDrive");
    EXPECT_EQ(e.GetCode(), RKERR_VERIFY_FAILED);
    EXPECT_EQ(e.GetSysCode(), 5u);
    EXPECT_EQ(e.GetDriveIndex(), 3);

    // The sys code falls from 5 to 0 here, which proves that a zero is copied too and does not
    // leave the old value.
    e.SaveStatusWithText(Failing(RKERR_SCSI_COMMAND, 0), "sense");
    EXPECT_EQ(e.GetCode(), RKERR_SCSI_COMMAND);
    EXPECT_EQ(e.GetSysCode(), 0u);
    EXPECT_EQ(e.GetDriveIndex(), 3) << "SaveStatus keeps the index";
    EXPECT_EQ(e.GetExtraText(), "sense");

    e.SaveStatus(f);
    EXPECT_EQ(e.GetExtraText(), "sense") << "SaveStatus keeps the text";

    e.Clear();
    EXPECT_TRUE(e.GetSourceName().empty());
    EXPECT_TRUE(e.GetExtraText().empty());
    EXPECT_EQ(e.GetCode(), 0);
    EXPECT_EQ(e.GetSysCode(), 0u);
    EXPECT_EQ(e.GetDriveIndex(), 3) << "Clear keeps the index";
}
