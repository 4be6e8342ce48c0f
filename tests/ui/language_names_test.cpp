// The language list's display names: the exact id first (the Chinese scripts, the invariant
// language), then the primary language, then a name that still tells the id.
#include "ui/presenter/language_names.h"

#include <gtest/gtest.h>

#include "tests/ui/dialog_doubles.h"

namespace {

TEST(LanguageNames, EachCatalogueLanguageHasItsName) {
    struct Case {
        std::uint16_t id;
        const char* name;
    };
    for (const Case& c : {
             Case{0x007F, "Invariant Language"},
             Case{0x0009, "English"},
             Case{0x0409, "English"},  // a sub-language of a primary one in the table
             Case{0x0809, "English"},
             Case{0x0407, "German"},
             Case{0x0C0A, "Spanish"},
             Case{0x040C, "French"},
             Case{0x0410, "Italian"},
             Case{0x0411, "Japanese"},
             Case{0x0412, "Korean"},
             Case{0x0804, "Chinese (Simplified)"},
             Case{0x0404, "Chinese (Traditional)"},
             Case{0x0C04, "Chinese"},  // another Chinese: the primary language's name
             Case{0x0419, "Language 0x0419"},
             Case{0x0000, "Language 0x0000"},
         }) {
        EXPECT_EQ(RkLanguageDisplayName(c.id), c.name) << std::hex << c.id;
    }
}

// The owner's default names the dialog's list entries with them.
TEST(LanguageNames, TheOwnersDefaultUsesThem) {
    CRkRecordingOwner owner;
    EXPECT_EQ(owner.LanguageName(0x007F), "Invariant Language");
    EXPECT_EQ(owner.LanguageName(0x0411), "Japanese");
}

}  // namespace
