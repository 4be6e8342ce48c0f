/*
 * Describes system codes through std::strerror, appending to the caller's text.
 */
#include "framework/system_error_text.h"

#include <climits>
#include <cstring>
#include <mutex>

bool CRkErrnoTexts::Describe(std::uint32_t systemCode, std::uint16_t /*langId*/, std::string* out) {
    // strerror takes an int, so larger codes are refused before the cast.
    if (out == nullptr || systemCode > static_cast<std::uint32_t>(INT_MAX)) {
        return false;
    }
    // std::strerror may share one buffer between calls; copy under a lock.
    static std::mutex lock;
    // Held until the append below is done, since another call could overwrite the shared buffer.
    const std::lock_guard<std::mutex> guard(lock);
    const char* text = std::strerror(static_cast<int>(systemCode));
    if (text == nullptr || *text == '\0') {
        return false;
    }
    out->append(text);
    return true;
}

CRkErrnoTexts& CRkErrnoTexts::Instance() {
    static CRkErrnoTexts instance;
    return instance;
}
