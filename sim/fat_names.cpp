/*
 * Checks file names, converts them between UTF-8 and UTF-16, and derives the 8.3 names that FAT
 * directory entries hold. The functions keep no state. ValidFileName leans on Utf16 both to reject
 * malformed bytes and to count the length. MakeShortName first tries the name as it stands through
 * ExactShortName; failing that, it builds a base and an extension with Basis and numbers the
 * result until the caller's check accepts it. ShortNameText goes the other way, from stored bytes
 * to text.
 */
#include "sim/fat_names.h"

#include <algorithm>

namespace rksim {
namespace {

// Only ASCII letters change, whatever the locale; the bytes of a UTF-8 sequence pass through
// untouched.
char Upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// A byte a short name may hold as it is (upper case).
bool ShortNameByte(char c) {
    constexpr std::string_view kExtra = "!#$%&'()-@^_`{}~";
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           kExtra.find(c) != std::string_view::npos;
}

// The name exactly as a short name (no long name needed), when it is one.
std::optional<ShortName> ExactShortName(std::string_view name) {
    // The first dot splits the name and a second one lands in `ext`, where ShortNameByte refuses
    // it, so "A.B.C" is not exact. "README" passes without an extension; "A." and ".TXT" fail for
    // an empty half.
    const auto dot = name.find('.');
    const std::string_view base = name.substr(0, dot);
    const std::string_view ext = dot == std::string_view::npos ? "" : name.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3 ||
        (dot != std::string_view::npos && ext.empty()) ||
        !std::all_of(base.begin(), base.end(), ShortNameByte) ||
        !std::all_of(ext.begin(), ext.end(), ShortNameByte)) {
        return std::nullopt;
    }
    ShortName s;
    s.fill(' ');
    std::copy(base.begin(), base.end(), s.begin());
    std::copy(ext.begin(), ext.end(), s.begin() + 8);
    return s;
}

// Upper case; characters a short name cannot hold become '_', spaces and dots go.
std::string Basis(std::string_view part, std::size_t max) {
    std::string out;
    // The limit counts output, so skipped spaces and dots cost nothing: "my long file" with a
    // limit of 8 gives "MYLONGFI".
    for (std::size_t i = 0; i < part.size() && out.size() < max; ++i) {
        const auto byte = static_cast<unsigned char>(part[i]);
        if (part[i] == ' ' || part[i] == '.') {
            continue;
        }
        if (byte >= 0x80) {
            // One '_' for the whole UTF-8 sequence.
            while (i + 1 < part.size() &&
                   (static_cast<unsigned char>(part[i + 1]) & 0xC0) == 0x80) {
                ++i;
            }
            out += '_';
            continue;
        }
        const char c = Upper(part[i]);
        out += ShortNameByte(c) ? c : '_';
    }
    return out;
}

}  // namespace

bool ValidFileName(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || name.back() == ' ' || name.back() == '.') {
        return false;
    }
    constexpr std::string_view kForbidden = "\"*/:<>?\\|";
    for (const char c : name) {
        // The cast keeps bytes from 0x80 up out of the control range where char is signed; Utf16
        // judges them below.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F ||
            kForbidden.find(c) != std::string_view::npos) {
            return false;
        }
    }
    // Length is counted in UTF-16 units, so a character above U+FFFF counts twice.
    const auto wide = Utf16(name);
    return wide && wide->size() <= kMaxLongName;
}

ShortName MakeShortName(std::string_view name, const std::function<bool(const ShortName&)>& taken,
                        bool& needsLongName) {
    if (const auto exact = ExactShortName(name)) {
        needsLongName = false;
        return *exact;
    }
    needsLongName = true;
    std::string_view trimmed = name;
    // Leading dots go first, or the search for the last dot would take ".profile" for an extension
    // without a base.
    while (!trimmed.empty() && trimmed.front() == '.') {
        trimmed.remove_prefix(1);
    }
    const auto dot = trimmed.rfind('.');
    std::string base = Basis(trimmed.substr(0, dot), 8);
    const std::string ext = dot == std::string_view::npos ? "" : Basis(trimmed.substr(dot + 1), 3);
    // A name such as " .txt" has nothing left in its base once spaces are dropped.
    if (base.empty()) {
        base = "_";
    }
    ShortName s;
    for (std::uint32_t n = 1; n < 1000000; ++n) {
        // The base gives way to the number so that both fit in 8 bytes: "LONGFILE" becomes
        // "LONGFI~1", and at 10 "LONGF~10".
        const std::string tail = "~" + std::to_string(n);
        const std::string head = base.substr(0, 8 - tail.size()) + tail;
        s.fill(' ');
        std::copy(head.begin(), head.end(), s.begin());
        std::copy(ext.begin(), ext.end(), s.begin() + 8);
        if (!taken(s)) {
            break;
        }
    }
    return s;
}

std::string ShortNameText(const ShortName& shortName, std::uint8_t caseFlags) {
    std::string base(shortName.begin(), shortName.begin() + 8);
    std::string ext(shortName.begin() + 8, shortName.end());
    // For a base of spaces only, the search returns npos and adding 1 wraps it to 0, so the whole
    // string is erased.
    base.erase(base.find_last_not_of(' ') + 1);
    ext.erase(ext.find_last_not_of(' ') == std::string::npos ? 0 : ext.find_last_not_of(' ') + 1);
    if (!base.empty() && static_cast<std::uint8_t>(base[0]) == 0x05) {
        base[0] = static_cast<char>(0xE5);  // a name that starts with E5 is kept as 05
    }
    // The two flag bits work independently: "README  TXT" with only 0x10 set reads "README.txt".
    if (caseFlags & 0x08) {
        std::transform(base.begin(), base.end(), base.begin(), Lower);
    }
    if (caseFlags & 0x10) {
        std::transform(ext.begin(), ext.end(), ext.begin(), Lower);
    }
    return ext.empty() ? base : base + "." + ext;
}

std::uint8_t ShortNameChecksum(const ShortName& shortName) {
    std::uint8_t sum = 0;
    for (const std::uint8_t b : shortName) {
        // Rotates the sum right by one bit, then adds the byte modulo 256, so the order of bytes
        // matters: a sum of 0x41 becomes 0xA0 before the addition.
        sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + b);
    }
    return sum;
}

std::optional<std::u16string> Utf16(std::string_view utf8) {
    std::u16string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        std::uint32_t cp = 0;
        std::size_t extra = 0;
        if (b < 0x80) {
            cp = b;
        } else if ((b & 0xE0) == 0xC0) {
            cp = b & 0x1F;
            extra = 1;
        } else if ((b & 0xF0) == 0xE0) {
            cp = b & 0x0F;
            extra = 2;
        } else if ((b & 0xF8) == 0xF0) {
            cp = b & 0x07;
            extra = 3;
        } else {
            return std::nullopt;
        }
        // The last continuation byte sits at i + extra, which must still lie inside the string.
        if (extra > 0 && i + extra >= utf8.size()) {
            return std::nullopt;
        }
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto c = static_cast<unsigned char>(utf8[i + k]);
            if ((c & 0xC0) != 0x80) {
                return std::nullopt;
            }
            cp = (cp << 6) | (c & 0x3F);
        }
        // Smallest code point for each number of continuation bytes; a lower one is an overlong
        // form, such as C0 80 for 0.
        constexpr std::uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kLeast[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return std::nullopt;
        }
        // U+1F600 less 0x10000 is 0xF600, whose upper bits give D83D and lower ten bits DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
        i += extra + 1;
    }
    return out;
}

std::optional<std::string> Utf8(std::u16string_view utf16) {
    std::string out;
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        std::uint32_t cp = utf16[i];
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            // A high surrogate needs a low one right after it; the pair is consumed together by
            // the increment below.
            if (i + 1 >= utf16.size() || utf16[i + 1] < 0xDC00 || utf16[i + 1] > 0xDFFF) {
                return std::nullopt;
            }
            cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[++i] - 0xDC00);
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return std::nullopt;
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

bool SameFileName(std::string_view a, std::string_view b) {
    // The size check must come first, since std::equal reads as many bytes of `b` as `a` has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return Upper(x) == Upper(y); });
}

}  // namespace rksim
