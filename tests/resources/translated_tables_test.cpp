#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <string_view>

#include "framework/string_table.h"
#include "resources/string_tables.h"

namespace {

const RkStringTable* Table(std::uint16_t langId) {
    for (const RkStringTable& t : RkBuiltInStringTables()) {
        if (t.langId == langId) {
            return &t;
        }
    }
    return nullptr;
}

// Left out of every translation on purpose: the log-only "Firmware Download Started" (the log is
// English) and the product title and name, which stay as they are.
// (3700-3705: the texts of keeping the data area's files, English in every language for now.)
const std::set<std::int32_t> kEnglishOnly = {3207, 3700, 3701, 3702, 3703, 3704, 3705, 4003, 4005};

const std::map<std::uint16_t, const char*> kTranslations = {{0x0007, "German"},
                                                            {0x000C, "French"},
                                                            {0x000A, "Spanish"},
                                                            {0x0010, "Italian"},
                                                            {0x0011, "Japanese"},
                                                            {0x0012, "Korean"},
                                                            {0x0804, "Chinese, Simplified"},
                                                            {0x0404, "Chinese, Traditional"}};

// The accelerator of a control text: the character after its single '&', or 0 when the text has
// none or more than one.
char Accelerator(std::string_view text) {
    const std::size_t amp = text.find('&');
    if (amp == std::string_view::npos || amp + 1 >= text.size() ||
        text.find('&', amp + 1) != std::string_view::npos) {
        return 0;
    }
    return text[amp + 1];
}

}  // namespace

TEST(TranslatedTablesTest, EveryUserFacingTextIsTranslatedInEveryLanguage) {
    const RkStringTable* en = Table(kRkLangEnglish);
    ASSERT_NE(en, nullptr);
    std::set<std::int32_t> expected;
    for (const RkStringEntry& e : en->entries) {
        if (kEnglishOnly.count(e.id) == 0) {
            expected.insert(e.id);
        }
    }
    for (const auto& [langId, name] : kTranslations) {
        SCOPED_TRACE(name);
        const RkStringTable* t = Table(langId);
        ASSERT_NE(t, nullptr);
        std::set<std::int32_t> ids;
        for (const RkStringEntry& e : t->entries) {
            ids.insert(e.id);
        }
        EXPECT_EQ(ids, expected);
        for (const std::int32_t id : kEnglishOnly) {
            EXPECT_EQ(RkFindString(RkBuiltInStringTables(), id, langId),
                      RkFindString(RkBuiltInStringTables(), id, kRkLangEnglish))
                << id << " comes from English";
        }
    }
}

// A control text with an accelerator keeps exactly one, on a character the translation shows:
// a letter of the word in the alphabetic languages, "(&X)" after the word in Japanese, Korean
// and Chinese, where the word has no Latin letters to mark.
TEST(TranslatedTablesTest, AcceleratorsSurviveTranslation) {
    const RkStringTable* en = Table(kRkLangEnglish);
    ASSERT_NE(en, nullptr);
    for (const auto& [langId, name] : kTranslations) {
        SCOPED_TRACE(name);
        const bool cjk =
            langId == 0x0011 || langId == 0x0012 || langId == 0x0804 || langId == 0x0404;
        int checked = 0;
        for (const RkStringEntry& e : en->entries) {
            if (Accelerator(e.text) == 0) {
                continue;
            }
            const auto text = RkFindString(RkBuiltInStringTables(), e.id, langId);
            ASSERT_TRUE(text.has_value());
            const char key = Accelerator(*text);
            EXPECT_NE(key, 0) << e.id << ": " << *text;
            if (cjk && key != 0) {
                const std::size_t amp = text->find('&');
                EXPECT_TRUE(amp > 0 && amp + 2 < text->size() && (*text)[amp - 1] == '(' &&
                            (*text)[amp + 2] == ')' && key >= 'A' && key <= 'Z')
                    << e.id << ": " << *text;
            }
            ++checked;
        }
        EXPECT_EQ(checked, 10)
            << "Show Details, Format, Full Media Erase, Start, Close and the five box buttons";
    }
}

// The main dialog's accelerators differ from each other in every language.
TEST(TranslatedTablesTest, MainDialogAcceleratorsAreDistinct) {
    for (const auto& [langId, name] : kTranslations) {
        SCOPED_TRACE(name);
        std::set<char> keys;
        for (const int id : {3143, 3145, 3146, 3147, 4021}) {
            const auto text = RkFindString(RkBuiltInStringTables(), id, langId);
            ASSERT_TRUE(text.has_value());
            const char key = Accelerator(*text);
            const char lower = static_cast<char>(key >= 'A' && key <= 'Z' ? key - 'A' + 'a' : key);
            EXPECT_TRUE(keys.insert(lower).second) << id << ": " << *text;
        }
    }
}
