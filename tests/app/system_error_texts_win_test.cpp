// The system's descriptions of its error codes on Windows, against the fake system layer:
// a Windows code (bit 29) is described in the language asked for, then English, then the
// system's own choice, trimmed and bounded; one the system has no text for shows its number;
// an errno value reads as the C library has it.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "app/system_error_texts_win.h"
#include "platform/windows/win_errors.h"
#include "tests/platform/windows/fake_win_sys.h"

namespace {

using rk::app::CRkWinSystemErrorTexts;
using rk::winhost::kRkWinErrorFlag;

constexpr std::uint32_t kCode = 1117;  // a Windows code with no errno counterpart
constexpr std::uint16_t kGerman = 0x0407;

TEST(WindowsSystemErrorTexts, WindowsCodesInTheSystemsWordsLanguageByLanguage) {
    const struct {
        const char* name;
        std::map<std::pair<std::uint32_t, std::uint16_t>, std::wstring> table;
        std::uint16_t asked;
        std::string expected;
    } cases[] = {
        {"user's language",
         {{{kCode, kRkLangUserDefault}, L"E/A-Ger\u00e4tefehler.\r\n"},
          {{kCode, 0x0409}, L"I/O device error.\r\n"}},
         kRkLangUserDefault,
         "E/A-Ger\u00e4tefehler."},
        {"log language missing: English",
         {{{kCode, 0x0409}, L"I/O device error.\r\n"}, {{kCode, 0}, L"other\r\n"}},
         kGerman,
         "I/O device error."},
        {"only the system's choice",
         {{{kCode, 0}, L"neutral text\r\n\r\n"}},
         kGerman,
         "neutral text"},
        {"empty text counts as none",
         {{{kCode, kGerman}, L"\r\n"}, {{kCode, 0}, L"plain"}},
         kGerman,
         "plain"},
        {"no text anywhere", {}, kRkLangUserDefault, "system error 0x0000045D"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto sys = std::make_shared<rktest::FakeWinSys>();
        sys->systemMessages = c.table;
        CRkWinSystemErrorTexts texts(sys);
        std::string out = "reported error: ";  // appended to, as the resource's entry is
        EXPECT_TRUE(texts.Describe(kRkWinErrorFlag | kCode, c.asked, &out));
        EXPECT_EQ(out, "reported error: " + c.expected);
    }
}

TEST(WindowsSystemErrorTexts, ErrnoValuesAsTheCLibraryAndLongTextsBounded) {
    auto sys = std::make_shared<rktest::FakeWinSys>();
    // An errno value is never looked up in the system's table, even where a code matches.
    sys->systemMessages[{2, kRkLangUserDefault}] = L"not this";
    CRkWinSystemErrorTexts texts(sys);
    std::string out;
    EXPECT_TRUE(texts.Describe(2, kRkLangUserDefault, &out));
    EXPECT_EQ(out, std::strerror(2));

    // A text longer than the bound is cut at a character's start, never inside one.
    std::wstring longText;
    for (int i = 0; i < 600; ++i) {
        longText += L"\u00e4";  // two bytes in UTF-8
    }
    longText.insert(0, L"x");  // so the bound falls inside a character
    sys->systemMessages[{kCode, kRkLangUserDefault}] = longText;
    out.clear();
    EXPECT_TRUE(texts.Describe(kRkWinErrorFlag | kCode, kRkLangUserDefault, &out));
    EXPECT_EQ(out.size(), CRkWinSystemErrorTexts::kRkMaxDescription - 1);
    EXPECT_EQ(out.substr(out.size() - 2), "\u00e4");
}

}  // namespace
