#include "ui/qt/qt_language_name.h"

#include <QLocale>

#include "framework/string_table.h"
#include "ui/presenter/language_names.h"
#include "ui/qt/qt_text.h"

namespace {

struct RkLocaleOfId {
    std::uint16_t id;
    QLocale::Language language;
    QLocale::Script script;
    QLocale::Territory territory;
};

// Exact ids first, then primary languages (sub-language 0) for the rest of their family.
constexpr RkLocaleOfId kLocales[] = {
    {0x0409, QLocale::English, QLocale::AnyScript, QLocale::UnitedStates},
    {0x0809, QLocale::English, QLocale::AnyScript, QLocale::UnitedKingdom},
    {0x0804, QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::China},
    {0x0404, QLocale::Chinese, QLocale::TraditionalHanScript, QLocale::Taiwan},
    {0x0004, QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::AnyTerritory},
    {0x0007, QLocale::German, QLocale::AnyScript, QLocale::AnyTerritory},
    {0x0009, QLocale::English, QLocale::AnyScript, QLocale::AnyTerritory},
    {0x000A, QLocale::Spanish, QLocale::AnyScript, QLocale::AnyTerritory},
    {0x000C, QLocale::French, QLocale::AnyScript, QLocale::AnyTerritory},
    {0x0010, QLocale::Italian, QLocale::AnyScript, QLocale::AnyTerritory},
    {0x0011, QLocale::Japanese, QLocale::AnyScript, QLocale::AnyTerritory},
    {0x0012, QLocale::Korean, QLocale::AnyScript, QLocale::AnyTerritory},
};

const RkLocaleOfId* Find(std::uint16_t id) {
    for (const RkLocaleOfId& entry : kLocales) {
        if (entry.id == id) {
            return &entry;
        }
    }
    return nullptr;
}

}  // namespace

std::string RkQtNativeLanguageName(std::uint16_t langId) {
    const RkLocaleOfId* entry = Find(langId);
    if (entry == nullptr) {
        entry = Find(RkPrimaryLanguage(langId));
    }
    if (entry == nullptr) {
        return RkLanguageDisplayName(langId);
    }
    const QLocale locale(entry->language, entry->script, entry->territory);
    // The script is part of the name: "简体中文", "繁體中文".
    const QString name = locale.nativeLanguageName();
    return name.isEmpty() ? RkLanguageDisplayName(langId) : RkUtf8(name);
}
