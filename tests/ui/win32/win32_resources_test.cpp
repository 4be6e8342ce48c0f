// The program's Windows resources as compiled into it: the string tables of every language hold
// exactly the catalogue's texts, and the dialog templates hold the controls the dialog's logic
// addresses in each layout, each id once.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "resources/string_tables.h"
#include "ui/win32/win32_language_name.h"
#include "ui/win32/win32_resources.h"
#include "ui/win32/win32_text.h"

#include <windows.h>

namespace {

// The resource string `id` of language `lang`; false when the table has none.
bool ResourceString(int id, std::uint16_t lang, std::string* out) {
    HMODULE self = ::GetModuleHandleW(nullptr);
    // String resources are stored in blocks of sixteen, numbered from 1, so the block comes from
    // the quotient and the slot inside it from the remainder. Id 1001 is slot 9 of block 63: 1001
    // / 16 is 62, and 62 * 16 is 992.
    HRSRC found = ::FindResourceExW(self, reinterpret_cast<LPCWSTR>(RT_STRING),
                                    MAKEINTRESOURCEW(id / 16 + 1), lang);
    if (found == nullptr) {
        return false;
    }
    const auto* p = static_cast<const WCHAR*>(::LockResource(::LoadResource(self, found)));
    // The size is given in bytes, the walk goes by 16-bit units. `end` keeps it inside the block.
    const DWORD size = ::SizeofResource(self, found) / sizeof(WCHAR);
    const WCHAR* end = p + size;
    // Each slot is a length word followed by that many characters, with no terminator, so a slot
    // can only be reached by stepping over the ones before it. An empty slot is a lone zero word
    // and moves `p` by one.
    for (int i = 0; i < id % 16; ++i) {
        if (p >= end) {
            return false;
        }
        p += 1 + *p;
    }
    // A block exists as soon as one of its sixteen ids has a text, so an absent id shows up here
    // as a zero length. An empty string can't be told from a missing one.
    if (p >= end || *p == 0) {
        return false;
    }
    *out = RkUtf8(std::wstring_view(p + 1, *p));
    return true;
}

TEST(Win32ResourcesTest, StringTablesOfEveryLanguageHoldTheCataloguesTexts) {
    const auto tables = RkBuiltInStringTables();
    ASSERT_EQ(tables.size(), 9u);
    for (const RkStringTable& table : tables) {
        // An empty table would pass the loops below without comparing anything.
        ASSERT_FALSE(table.entries.empty()) << std::hex << table.langId;
        std::set<std::int32_t> ids;
        for (const RkStringEntry& e : table.entries) {
            ids.insert(e.id);
            std::string text;
            // A missing string ends the test, while a differing text is only recorded, so one run
            // lists the wrong texts up to the first missing id.
            ASSERT_TRUE(ResourceString(e.id, table.langId, &text))
                << "language " << std::hex << table.langId << std::dec << " id " << e.id;
            EXPECT_EQ(text, e.text)
                << "language " << std::hex << table.langId << std::dec << " id " << e.id;
        }
        // An id the language leaves to English is not in its resource table either.
        for (const RkStringEntry& e : tables.front().entries) {
            std::string text;
            // The first table serves as the English reference. Its empty texts are left out, and
            // for the first table itself nothing is checked here, as `ids` then holds every id.
            if (ids.count(e.id) == 0 && e.text.size() > 0) {
                EXPECT_FALSE(ResourceString(e.id, table.langId, &text))
                    << "language " << std::hex << table.langId << std::dec << " id " << e.id;
            }
        }
    }
}

// ---- the dialog templates
// ------------------------------------------------------------------------

// Skips a name-or-ordinal field of a template.
const WORD* SkipField(const WORD* p) {
    // 0xFFFF announces an ordinal in the next word, two words in all. Otherwise the field is a
    // zero-terminated string, and an absent one is a single zero word.
    if (*p == 0xFFFF) {
        return p + 2;
    }
    while (*p != 0) {
        ++p;
    }
    return p + 1;
}

// Rounds up to the next multiple of four: an address ending in 0x1A becomes 0x1C, and one ending
// in 0x1C stays.
const WORD* AlignDword(const WORD* p) {
    return reinterpret_cast<const WORD*>((reinterpret_cast<std::uintptr_t>(p) + 3) &
                                         ~std::uintptr_t{3});
}

// The control ids of an extended dialog template, in template order.
std::vector<int> TemplateControls(int templateId) {
    HMODULE self = ::GetModuleHandleW(nullptr);
    HRSRC found = ::FindResourceW(self, MAKEINTRESOURCEW(templateId), RT_DIALOG);
    if (found == nullptr) {
        return {};
    }
    const auto* base = static_cast<const BYTE*>(::LockResource(::LoadResource(self, found)));
    const auto* w = reinterpret_cast<const WORD*>(base);
    // These are EXPECTs because gtest's ASSERT macros can't be used in a function that returns a
    // value.
    EXPECT_EQ(w[0], 1);       // dlgVer
    EXPECT_EQ(w[1], 0xFFFF);  // an extended template
    // Fixed header offsets: version and signature take 4 bytes, help id and extended style 8, so
    // the style is at 12 and the item count at 16. Four position words follow, and the variable
    // fields start at 26.
    const DWORD style = *reinterpret_cast<const DWORD*>(base + 12);
    const WORD count = *reinterpret_cast<const WORD*>(base + 16);
    const WORD* p = reinterpret_cast<const WORD*>(base + 26);
    p = SkipField(p);  // menu
    p = SkipField(p);  // class
    p = SkipField(p);  // title
    // The font fields are present only with a font style; skipping them wrongly would misplace
    // every control after them.
    if ((style & (DS_SETFONT | DS_SHELLFONT)) != 0) {
        p += 3;  // point size, weight, italic and charset
        p = SkipField(p);
    }
    std::vector<int> ids;
    for (WORD i = 0; i < count; ++i) {
        // Each item starts on a DWORD boundary, but the strings before it may end on any word.
        p = AlignDword(p);
        const auto* item = reinterpret_cast<const BYTE*>(p);
        // Help id, two style DWORDs and four position words come to 20 bytes before the id. Labels
        // are listed too, so an unnumbered one would appear as -1 and fail the comparison.
        ids.push_back(static_cast<int>(*reinterpret_cast<const DWORD*>(item + 20)));
        p = reinterpret_cast<const WORD*>(item + 24);
        p = SkipField(p);  // class
        p = SkipField(p);  // title
        // The creation data's length counts bytes, not words, hence the byte pointer in the next
        // step.
        const WORD extra = *p++;
        p = reinterpret_cast<const WORD*>(reinterpret_cast<const BYTE*>(p) + extra);
    }
    return ids;
}

// The layouts are nested: standard is this set plus its additions, and advanced is standard plus
// its own. A control added to a template has to be added to the matching set here.
const std::set<int> kEveryLayout = {1, 1001, 1010, 1011, 1012, 1013, 1015, 1016, 1018, 1057};
const std::set<int> kStandardAdds = {1007, 1008, 1014, 1017, 2001};
const std::set<int> kAdvancedAdds = {
    1003, 1004, 1005, 1006, 1019, 1060, 1061, 1062, 1063, 1064, 1065, 1066, 1067, 1068,
    1069, 1070, 1071, 1072, 1073, 1075, 1077, 1079, 1081, 1082, 1083, 1084, 1085, 1086,
    1087, 1089, 1091, 1092, 1093, 1094, 1095, 1097, 1099, 1100, 1101, 1102, 1109, 1110,
    1111, 1112, 1113, 1114, 1117, 1120, 1122, 1123, 1126, 1129, 1132, 1134, 1164, 1165};

std::set<int> Union(std::initializer_list<const std::set<int>*> parts) {
    std::set<int> all;
    for (const std::set<int>* s : parts) {
        all.insert(s->begin(), s->end());
    }
    return all;
}

TEST(Win32ResourcesTest, EachTemplateHoldsItsLayoutsControlsOnceAndNoOther) {
    struct Case {
        int templateId;
        std::set<int> controls;
    };
    const Case cases[] = {
        {RK_IDD_MINIMAL, kEveryLayout},
        {RK_IDD_STANDARD, Union({&kEveryLayout, &kStandardAdds})},
        {RK_IDD_ADVANCED, Union({&kEveryLayout, &kStandardAdds, &kAdvancedAdds})},
        {RK_IDD_VERSIONS, {IDOK, 1051, 1052, 1053, 1054}},
        {RK_IDD_ABOUT, {IDOK, 1005, 1006, 1007, 1016}},
        {RK_IDD_MESSAGE, {IDOK, IDYES, IDNO, 1000, 1001, 1008, 1009, 1010, 1013}},
    };
    for (const Case& c : cases) {
        // A template that isn't found gives an empty list, which then fails against the expected
        // set.
        const std::vector<int> ids = TemplateControls(c.templateId);
        // Counting comes first because a set alone would hide an id that is used twice.
        std::map<int, int> seen;
        for (const int id : ids) {
            ++seen[id];
        }
        std::set<int> found;
        for (const auto& [id, n] : seen) {
            EXPECT_EQ(n, 1) << "template " << c.templateId << " has control " << id << " " << n
                            << " times";
            found.insert(id);
        }
        // Set equality fails both for a control that is missing and for one that is not expected.
        EXPECT_EQ(found, c.controls) << "template " << c.templateId;
    }
}

TEST(Win32ResourcesTest, TheIconsAndTheManifestAreThere) {
    HMODULE self = ::GetModuleHandleW(nullptr);
    for (const int id : {RK_IDI_APP, RK_IDI_ABOUT}) {
        EXPECT_NE(::FindResourceW(self, MAKEINTRESOURCEW(id), RT_GROUP_ICON), nullptr) << id;
        HICON icon = static_cast<HICON>(
            ::LoadImageW(self, MAKEINTRESOURCEW(id), IMAGE_ICON, 32, 32, LR_DEFAULTCOLOR));
        ASSERT_NE(icon, nullptr) << id;
        // GetIconInfo creates both bitmaps for the caller, so they are deleted below along with
        // the icon.
        ICONINFO info{};
        ASSERT_NE(::GetIconInfo(icon, &info), 0);
        BITMAP bm{};
        ::GetObjectW(info.hbmColor, sizeof(bm), &bm);
        EXPECT_EQ(bm.bmWidth, 32);
        ::DeleteObject(info.hbmColor);
        ::DeleteObject(info.hbmMask);
        ::DestroyIcon(icon);
    }
    // Id 1 is where Windows looks for the manifest of an executable.
    EXPECT_NE(::FindResourceW(self, MAKEINTRESOURCEW(1), RT_MANIFEST), nullptr);
}

// The language list's names come from the system's locale data, in each language's own words.
TEST(Win32LanguageNameTest, NamesALanguageInItsOwnWords) {
    EXPECT_EQ(RkWin32NativeLanguageName(0x0407), "Deutsch");
    EXPECT_EQ(RkWin32NativeLanguageName(0x0411), "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E");
    // Both ids have the primary language 0x04 and differ only in the sublanguage, 1 against 2, so
    // a lookup by primary language alone would give equal names.
    const std::string traditional = RkWin32NativeLanguageName(0x0404);
    const std::string simplified = RkWin32NativeLanguageName(0x0804);
    EXPECT_FALSE(traditional.empty());
    EXPECT_NE(traditional, simplified) << "the two Chinese scripts are told apart";
    // 0x007F is the invariant locale, which belongs to no country; only some name is required for
    // it.
    EXPECT_FALSE(RkWin32NativeLanguageName(0x007F).empty());
}

}  // namespace
