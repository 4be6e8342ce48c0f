// The user's language from the session's environment: the locale variables in their order of
// precedence, the desktop's list of preferred languages, and the languages without a table.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "app/user_language.h"

namespace {

using rk::app::SessionLanguageId;

TEST(UserLanguageTest, LocaleNamesMapToTheCatalogueLanguages) {
    const std::pair<const char*, std::uint16_t> cases[] = {
        {"de_DE.UTF-8", 0x0407},
        {"de_AT", 0x0407},
        {"fr_CA.UTF-8", 0x040C},
        {"es_MX", 0x040A},
        {"it_IT@euro", 0x0410},
        {"ja_JP.eucJP", 0x0411},
        {"ko_KR.UTF-8", 0x0412},
        {"zh_CN.GB18030", 0x0804},
        {"zh_SG", 0x0804},
        {"zh", 0x0804},
        {"zh_TW.UTF-8", 0x0404},
        {"zh_HK", 0x0404},
        {"zh_MO", 0x0404},
        {"zh-Hant", 0x0404},
        {"en_GB.UTF-8", 0x0409},
        {"C", 0x0409},
        {"C.UTF-8", 0x0409},
        {"POSIX", 0x0409},
        {"", 0x0409},
        {"nl_NL.UTF-8", 0x0409},
        {"dee_DE", 0x0409},
        {"d", 0x0409},
    };
    for (const auto& [locale, id] : cases) {
        SCOPED_TRACE(locale);
        EXPECT_EQ(rk::app::LanguageIdOfLocale(locale), id);
    }
}

TEST(UserLanguageTest, SessionVariablesInTheirOrderAndTheDesktopsList) {
    struct Case {
        std::map<std::string, std::string> env;
        std::uint16_t id;
    };
    const Case cases[] = {
        {{}, 0x0409},
        {{{"LANG", "ja_JP.UTF-8"}}, 0x0411},
        {{{"LANG", "ja_JP.UTF-8"}, {"LC_MESSAGES", "ko_KR.UTF-8"}}, 0x0412},
        {{{"LANG", "ja_JP.UTF-8"}, {"LC_MESSAGES", "ko_KR"}, {"LC_ALL", "fr_FR"}}, 0x040C},
        // An empty variable counts as unset.
        {{{"LANG", "ja_JP.UTF-8"}, {"LC_ALL", ""}}, 0x0411},
        // The desktop's list: its first language with a table, over the locale.
        {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "de_AT:de:en"}}, 0x0407},
        {{{"LANG", "de_DE.UTF-8"}, {"LANGUAGE", "nl:pt_BR:zh_TW:fr"}}, 0x0404},
        {{{"LANG", "de_DE.UTF-8"}, {"LANGUAGE", "en"}}, 0x0409},
        // Nothing in it with a table, or an empty list: the locale decides.
        {{{"LANG", "it_IT.UTF-8"}, {"LANGUAGE", "nl:pt"}}, 0x0410},
        {{{"LANG", "it_IT.UTF-8"}, {"LANGUAGE", "::"}}, 0x0410},
        // The list is not read under the plain C locale.
        {{{"LANG", "C.UTF-8"}, {"LANGUAGE", "de"}}, 0x0409},
        {{{"LC_ALL", "POSIX"}, {"LANG", "fr_FR"}, {"LANGUAGE", "de"}}, 0x0409},
        {{{"LANGUAGE", "de"}}, 0x0409},
    };
    for (const Case& c : cases) {
        std::string trace;
        for (const auto& [name, value] : c.env) {
            trace += name + "=" + value + " ";
        }
        SCOPED_TRACE(trace);
        const auto env = [&c](const char* name) -> const char* {
            const auto it = c.env.find(name);
            return it == c.env.end() ? nullptr : it->second.c_str();
        };
        EXPECT_EQ(SessionLanguageId(env), c.id);
    }
}

}  // namespace
