// The program's command line: option flags and values for startup, the main dialog and the
// engine. Options start with "/" or "-" in any letter case and are found as substrings of the
// words of the line, so "/autostartx" counts as "/autostart"; unknown words are ignored.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/base.h"

class CRkConfigInfo;

class CRkBaseToCmdLineProcessor : public CRkBase {
  public:
    using CRkBase::CRkBase;
};

class CRkCmdLineProcessor : public CRkBaseToCmdLineProcessor {
  public:
    // The keywords, as matched and as the usage text names them.
    static constexpr std::array<std::string_view, 16> kKeywords = {
        "autostart",  "autoquit", "autoall", "default", "format", "?",      "english",    "log",
        "recover2dd", "std",      "adv",     "min",     "lang",   "silent", "erasemedia", "romid"};
    static constexpr int kIdUsage = 3205;

    // Parses `commandLine` (everything after the program name). The error code is then 0, or
    // RKERR_INVALID_REQUEST for more than one layout option. `config` (not owned, may be null)
    // receives the "recover2dd" settings and gives the usage text its catalogue.
    CRkCmdLineProcessor(std::string_view commandLine, CRkConfigInfo* config);

    // True when a word contains the keyword, preceded by "-" or "/" when `prefixWanted`.
    bool HasOption(std::string_view keyword, bool prefixWanted = true) const;
    // The run of non-blank characters that starts after the first occurrence of `keyword` in
    // `text`, one more character and any blanks; empty when there is none.
    static std::string ExtractValueAfter(std::string_view text, std::string_view keyword);
    // The help text (string 3205 with the program's file name and the keywords); empty when the
    // catalogue cannot give it.
    std::string GetUsageText() const;

    bool GetAutoStart() const { return m_autoStart != 0; }
    bool GetAutoQuit() const { return m_autoQuit != 0; }
    bool GetDefault() const { return m_default != 0; }
    bool GetFormat() const { return m_format != 0; }
    bool GetEraseMedia() const { return m_eraseMedia != 0; }
    bool GetLog() const { return m_log != 0; }
    const std::string& GetLogFileName() const { return m_logFileName; }
    bool GetEnglishLog() const { return m_englishLog != 0; }
    bool GetHelp() const { return m_help != 0; }
    bool GetRecover2dd() const { return m_recover2dd != 0; }
    bool GetRecover2ddArg() const { return m_recover2ddArg != 0; }
    bool GetLayoutStd() const { return m_layoutStd != 0; }
    bool GetLayoutAdv() const { return m_layoutAdv != 0; }
    bool GetLayoutMin() const { return m_layoutMin != 0; }
    std::uint16_t GetForcedLangId() const { return m_forcedLangId; }  // 0: not forced
    bool GetSilent() const { return m_silent != 0; }
    const std::vector<std::string>& GetTokens() const { return m_tokens; }

    // The language id of a "lang" value: two hexadecimal numbers "primary,sub" packed as
    // sub << 10 | primary; 0 (not forced) for a missing or malformed value.
    static std::uint16_t ParseLanguageValue(std::string_view value);

  private:
    RkResult Parse();

    std::string m_commandLine;
    CRkConfigInfo* m_pConfigRef;
    std::vector<std::string> m_tokens;
    std::int32_t m_autoStart = 0;
    std::int32_t m_autoQuit = 0;
    std::int32_t m_default = 0;
    std::int32_t m_format = 0;
    std::int32_t m_eraseMedia = 0;
    std::int32_t m_log = 0;
    std::string m_logFileName;
    std::int32_t m_englishLog = 0;
    std::int32_t m_help = 0;
    std::int32_t m_recover2dd = 0;
    std::int32_t m_recover2ddArg = 0;
    std::int32_t m_layoutStd = 0;
    std::int32_t m_layoutAdv = 0;
    std::int32_t m_layoutMin = 0;
    std::uint16_t m_forcedLangId = 0;
    std::int32_t m_silent = 0;
};
