#include "app/system_error_texts_win.h"

#include <cstdio>
#include <string_view>
#include <utility>

#include "platform/windows/win_errors.h"

namespace rk::app {

namespace {

constexpr std::uint16_t kLangEnglishUs = 0x0409;
constexpr std::uint16_t kLangSystemOrder = 0;

// The message table's texts end in CR LF (some in ". " too); a log line or a box wants none.
void TrimTail(std::string& text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
}

// Cut to `limit` bytes without splitting a UTF-8 sequence.
void Bound(std::string& text, std::size_t limit) {
    if (text.size() <= limit) {
        return;
    }
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    text.resize(end);
}

}  // namespace

CRkWinSystemErrorTexts::CRkWinSystemErrorTexts(std::shared_ptr<rk::winhost::IRkWinSys> system)
    : m_system(std::move(system)) {}

bool CRkWinSystemErrorTexts::Describe(std::uint32_t systemCode, std::uint16_t langId,
                                      std::string* out) {
    if (out == nullptr) {
        return false;
    }
    if ((systemCode & rk::winhost::kRkWinErrorFlag) == 0 || m_system == nullptr) {
        return CRkErrnoTexts::Instance().Describe(systemCode, langId, out);
    }
    const std::uint32_t winCode = systemCode & ~rk::winhost::kRkWinErrorFlag;
    std::string text;
    for (const std::uint16_t lang : {langId, kLangEnglishUs, kLangSystemOrder}) {
        std::wstring wide;
        if (m_system->SystemMessage(winCode, lang, wide) == 0) {
            text = rk::winhost::Narrow(wide);
            TrimTail(text);
            if (!text.empty()) {
                break;
            }
        }
    }
    if (text.empty()) {
        // The system has no text for it: its number, as the system's tools show it.
        char number[32];
        std::snprintf(number, sizeof(number), "system error 0x%08X",
                      static_cast<unsigned>(winCode));
        text = number;
    }
    Bound(text, kRkMaxDescription);
    TrimTail(text);
    out->append(text);
    return true;
}

}  // namespace rk::app
