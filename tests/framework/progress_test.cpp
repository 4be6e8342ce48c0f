#include <gtest/gtest.h>

#include "framework/progress.h"

namespace {

class NullProgress : public CRkProgress {
public:
    void SetTotalSteps(int) override {}
    void SetStatus(int, int) override {}
    void KeepAlive(int) override {}
    void Step() override {}
    void ShowDeviceMode() override {}
};

}  // namespace

TEST(ProgressTest, DriveStatusIds) {
    struct Case {
        int base, drive, firstApp, expected;
    };
    const Case cases[] = {
        {7, 0, 2, 7},  // "Erasing" of entry 0: an id without text
        {7, 3, 2, 10},       {18, 1, 2, 19},
        {29, 2, 2, 30},  // first application drive names entry F
        {29, 4, 2, 32},      {40, 2, 2, 41},
        {40, 3, 0, 44},                        // no application drive in the table: F = 0
        {56, 1, 0, 57},                        // "Writing FAT Area 1"
        {56, 10, 0, 66},     {56, 11, 0, 67},  // "Writing Directory Structure"
        {7, 0x102, 0, 9},                      // the index counts as an unsigned 8-bit value
        {7, -1, 0, 7 + 255}, {72, 5, 0, 72},   // other bases pass through
        {2, 0, 3, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RkDriveStatusId(c.base, c.drive, c.firstApp), c.expected)
            << "base " << c.base << " drive " << c.drive;
    }
}

TEST(ProgressTest, BeginAndEndBracketARun) {
    NullProgress p;
    EXPECT_FALSE(p.IsBusy());
    EXPECT_EQ(p.Begin(), 0);
    EXPECT_TRUE(p.IsBusy());
    p.End();
    EXPECT_FALSE(p.IsBusy());
}
