#include "ui/win32/win32_language_name.h"

#include "ui/presenter/language_names.h"
#include "ui/win32/win32_text.h"

#include <windows.h>

namespace {

constexpr int kMaxNameChars = 64;

std::wstring LocaleText(LCID lcid, LCTYPE what) {
    wchar_t text[kMaxNameChars + 1] = {};
    const int got = ::GetLocaleInfoW(lcid, what, text, kMaxNameChars + 1);
    return got > 1 ? std::wstring(text) : std::wstring();
}

}  // namespace

std::string RkWin32NativeLanguageName(std::uint16_t langId) {
    const LCID lcid = MAKELCID(langId, SORT_DEFAULT);
    std::wstring name = LocaleText(lcid, LOCALE_SNATIVELANGNAME);
    if (name.empty()) {
        return RkLanguageDisplayName(langId);
    }
    // Both Chinese scripts share one language name; their region tells them apart.
    if (PRIMARYLANGID(langId) == LANG_CHINESE && SUBLANGID(langId) != SUBLANG_NEUTRAL) {
        const std::wstring region = LocaleText(lcid, LOCALE_SNATIVECTRYNAME);
        if (!region.empty()) {
            name += L" (" + region + L")";
        }
    }
    if (name.size() > kMaxNameChars) {
        name.resize(kMaxNameChars);
    }
    return RkUtf8(name);
}
