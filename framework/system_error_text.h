// Descriptions of operating-system error codes. The host supplies the real one (in the language
// a setting decides, where the host can); `CRkErrnoTexts` is the standard library's version.
#pragma once

#include <cstdint>
#include <string>

// Language id meaning "the user's default language".
inline constexpr std::uint16_t kRkLangUserDefault = 0x0400;

class IRkSystemErrorTexts {
  public:
    IRkSystemErrorTexts() = default;
    IRkSystemErrorTexts(const IRkSystemErrorTexts&) = default;
    IRkSystemErrorTexts& operator=(const IRkSystemErrorTexts&) = default;
    virtual ~IRkSystemErrorTexts() = default;

    // Appends nothing and returns false when no description can be had.
    virtual bool Describe(std::uint32_t systemCode, std::uint16_t langId, std::string* out) = 0;
};

// errno descriptions as the C library gives them. The language is the C library's message
// language; the program never changes the C locale's messages, so they are English. `langId` is
// therefore not used. Safe to call from several threads.
class CRkErrnoTexts : public IRkSystemErrorTexts {
  public:
    bool Describe(std::uint32_t systemCode, std::uint16_t langId, std::string* out) override;

    // The one process-wide instance used when nothing else is given.
    static CRkErrnoTexts& Instance();
};
