/*
 * Turns the command line into flags, numbers and names that the getters hand out. The constructor
 * does all of it through Parse, which splits the line into lower-cased words, tests them with
 * HasOption and cuts values from the whole line, so a value may stand after its keyword and some
 * blanks. HasOption reads m_tokens, so the split has to come before the first test. The recover
 * settings go on to the config object and the romid number to rk::RomIdOverride.
 */
#include "config/cmd_line.h"

#include <limits>

#include "config/config_info.h"
#include "framework/process_values.h"
#include "framework/resource.h"
#include "framework/text_format.h"

namespace {

// Changes ASCII letters only and keeps the length, so an offset found in the lowered copy marks
// the same character in the original. Parse relies on this for file names.
std::string ToLower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

// Where the value after the first `keyword` at or after `from` lies: [begin, end).
bool FindValue(std::string_view text, std::string_view keyword, std::size_t from,
               std::size_t* begin, std::size_t* end) {
    const std::size_t pos = text.find(keyword, from);
    if (pos == std::string_view::npos) {
        return false;
    }
    std::size_t i = pos + keyword.size() + 1;  // the character after the keyword is skipped
    while (i < text.size() && text[i] == ' ') {
        ++i;
    }
    // A keyword at the very end puts i one past the text, so both ends are clamped and the range
    // is empty but still reported as found. For "/log:run.txt" and "log", pos is 1, i is 5 and the
    // range is [5, 12).
    std::size_t j = i < text.size() ? i : text.size();
    while (j < text.size() && text[j] != ' ') {
        ++j;
    }
    *begin = i < text.size() ? i : text.size();
    *end = j;
    return true;
}

bool ParseHex(std::string_view s, std::uint32_t limit, std::uint32_t* out) {
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
    }
    if (s.empty()) {
        return false;
    }
    std::uint32_t v = 0;
    for (const char c : s) {
        std::uint32_t d;
        if (c >= '0' && c <= '9') {
            d = static_cast<std::uint32_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            d = static_cast<std::uint32_t>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            d = static_cast<std::uint32_t>(c - 'A' + 10);
        } else {
            return false;
        }
        v = v * 16 + d;
        // Tested after each digit, so v is within the limit before every multiplication; with the
        // limits used here, 0x3FF and 0x3F, it cannot overflow.
        if (v > limit) {
            return false;
        }
    }
    *out = v;
    return true;
}

// A whole decimal number (optional sign) that fits 32 bits.
bool ParseDecimal(std::string_view s, std::int32_t* out) {
    bool negative = false;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) {
        return false;
    }
    std::int64_t v = 0;
    for (const char c : s) {
        if (c < '0' || c > '9') {
            return false;
        }
        v = v * 10 + (c - '0');
        // The magnitude may reach 2147483648, one above the largest int32, because the sign is
        // applied later: with a minus it is the smallest int32, without one the range test below
        // refuses it.
        if (v > static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) + 1) {
            return false;
        }
    }
    v = negative ? -v : v;
    if (v < std::numeric_limits<std::int32_t>::min() ||
        v > std::numeric_limits<std::int32_t>::max()) {
        return false;
    }
    *out = static_cast<std::int32_t>(v);
    return true;
}

}  // namespace

CRkCmdLineProcessor::CRkCmdLineProcessor(std::string_view commandLine, CRkConfigInfo* config)
    : CRkBaseToCmdLineProcessor("CRkCmdLineProcessor"),
      m_commandLine(commandLine),
      m_pConfigRef(config) {
    SetError(Parse());
}

// Parse has lower-cased the words, so a keyword passed with a capital letter never matches.
bool CRkCmdLineProcessor::HasOption(std::string_view keyword, bool prefixWanted) const {
    std::string wanted[2];
    std::size_t count = 0;
    if (prefixWanted) {
        wanted[count++] = "-" + std::string(keyword);
        wanted[count++] = "/" + std::string(keyword);
    } else {
        wanted[count++] = std::string(keyword);
    }
    for (std::size_t k = 0; k < count; ++k) {
        for (const std::string& token : m_tokens) {
            if (token.find(wanted[k]) != std::string::npos) {
                return true;
            }
        }
    }
    return false;
}

std::string CRkCmdLineProcessor::ExtractValueAfter(std::string_view text,
                                                   std::string_view keyword) {
    std::size_t begin = 0;
    std::size_t end = 0;
    if (!FindValue(text, keyword, 0, &begin, &end)) {
        return {};
    }
    return std::string(text.substr(begin, end - begin));
}

// The primary part has 10 bits and the sub part 6, which together fill the 16-bit result.
// "0x9,0x1" gives 1 << 10 | 9 = 0x409. A blank beside the comma is not a hex digit and makes the
// result 0.
std::uint16_t CRkCmdLineProcessor::ParseLanguageValue(std::string_view value) {
    const std::size_t comma = value.find(',');
    if (comma == std::string_view::npos) {
        return 0;
    }
    std::uint32_t primary = 0;
    std::uint32_t sub = 0;
    if (!ParseHex(value.substr(0, comma), 0x3FF, &primary) ||
        !ParseHex(value.substr(comma + 1), 0x3F, &sub)) {
        return 0;
    }
    return static_cast<std::uint16_t>((sub << 10) | primary);
}

RkResult CRkCmdLineProcessor::Parse() {
    // Words split at spaces; quotation marks mean nothing here.
    m_tokens.clear();
    std::string_view rest = m_commandLine;
    while (!rest.empty()) {
        const std::size_t start = rest.find_first_not_of(' ');
        if (start == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(start);
        const std::size_t end = rest.find(' ');
        m_tokens.push_back(ToLower(rest.substr(0, end)));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    }
    const std::string lower = ToLower(m_commandLine);

    m_autoStart = HasOption("autostart") || HasOption("autoall");
    m_autoQuit = HasOption("autoquit") || HasOption("autoall");
    m_default = HasOption("default") || HasOption("autoall");

    m_englishLog = 0;
    m_log = HasOption("log");
    // The word english needs no prefix, but it is looked up only when log is on, so alone it has
    // no effect.
    if (m_log != 0) {
        m_englishLog = HasOption("english", false);
    }
    // The first "log" anywhere in the line decides the name, even inside another word. Keywords
    // match in any letter case, but a file name keeps the case it was typed in: on this system
    // "Logs/Run.txt" and "logs/run.txt" are different files.
    std::size_t begin = 0;
    std::size_t end = 0;
    m_logFileName.clear();
    if (FindValue(lower, "log", 0, &begin, &end)) {
        m_logFileName = m_commandLine.substr(begin, end - begin);
        // In "/log:english /log:run.txt" the first value is the language word, so the search goes
        // on from its end and gives run.txt. Without a second log the name stays english.
        if (m_englishLog != 0 && ToLower(m_logFileName) == "english" &&
            FindValue(lower, "log", end, &begin, &end)) {
            m_logFileName = m_commandLine.substr(begin, end - begin);
        }
    }

    m_help = HasOption("?");
    m_format = HasOption("format");

    m_recover2dd = 0;
    m_recover2ddArg = 0;
    if (HasOption("recover2dd")) {
        m_recover2dd = 1;
        // Set after the format option was read above; reading that option later would overwrite
        // this 1.
        m_format = 1;
        if (m_pConfigRef != nullptr) {
            m_pConfigRef->SetRecoverMode(1);
        }
        // Found in any letter case, taken as typed (a file name).
        std::size_t valueBegin = 0;
        std::size_t valueEnd = 0;
        const std::string value =
            FindValue(lower, "recover2dd", 0, &valueBegin, &valueEnd)
                ? std::string(m_commandLine.substr(valueBegin, valueEnd - valueBegin))
                : std::string();
        if (!value.empty()) {
            m_recover2ddArg = 1;
            if (m_pConfigRef != nullptr) {
                m_pConfigRef->SetRecoverFileGiven(1);
                m_pConfigRef->SetRecoverFileName(value);
            }
        }
    }

    m_eraseMedia = HasOption("erasemedia");
    m_layoutStd = HasOption("std");
    m_layoutAdv = HasOption("adv");
    m_layoutMin = HasOption("min");
    // Each flag is 0 or 1, so the sum counts the layouts asked for. Returning here leaves lang,
    // silent and romid unread, while flags and recover settings stored so far remain.
    if (m_layoutStd + m_layoutAdv + m_layoutMin >= 2) {
        return RKERR_INVALID_REQUEST;
    }

    if (HasOption("lang")) {
        // Read from the line as typed: only a lower-case "lang" gives a value.
        m_forcedLangId = ParseLanguageValue(ExtractValueAfter(m_commandLine, "lang"));
    }

    m_silent = HasOption("silent");

    // A missing, malformed or out-of-range number leaves the override as it was.
    if (HasOption("romid")) {
        std::int32_t romId = 0;
        if (ParseDecimal(ExtractValueAfter(lower, "romid"), &romId)) {
            rk::RomIdOverride().store(romId);
        }
    }

    // silent turns on whichever of the three is missing, so when GetSilent() is true the start,
    // quit and default flags are true as well.
    if (m_silent != 0 && !(m_autoStart != 0 && m_autoQuit != 0 && m_default != 0)) {
        m_autoStart = 1;
        m_autoQuit = 1;
        m_default = 1;
    }
    return RKERR_SUCCESS;
}

std::string CRkCmdLineProcessor::GetUsageText() const {
    if (m_pConfigRef == nullptr || m_pConfigRef->GetResource() == nullptr) {
        return {};
    }
    std::string format;
    if (m_pConfigRef->GetResource()->LoadText(kIdUsage, &format, kTextDisplay) != RKERR_SUCCESS) {
        return {};
    }
    std::string program;
    m_pConfigRef->GetProgramFileName(&program);
    // The values are matched to the text by position, so the repeated keywords here must follow
    // the order in which string 3205 uses them.
    return RkFormatText(
        format, {program,      "autostart",  "autoquit", "default",   "autoall",  "format",
                 "erasemedia", "log",        "log",      "?",         "lang",     "autostart",
                 "autoquit",   "default",    "autoall",  "autostart", "autoquit", "default",
                 "format",     "erasemedia", "log",      "log",       "lang"});
}
