#include "resources/strgen/string_data.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace rk::strgen {

namespace {

constexpr std::int32_t kMaxId = 65535;

void Report(Errors* errors, std::string_view path, int line, const std::string& message) {
    errors->push_back(std::string(path) + ":" + std::to_string(line) + ": " + message);
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Splits into lines without their terminators ("\n" or "\r\n").
std::vector<std::string_view> Lines(std::string_view content) {
    // The views point into `content`, which must outlive them. A newline at the very end starts no
    // further line, while an empty line in the middle is kept, so index + 1 is the line number:
    // "a\n\nb\n" gives "a", "", "b".
    std::vector<std::string_view> lines;
    while (!content.empty()) {
        const std::size_t end = content.find('\n');
        std::string_view line = content.substr(0, end);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        if (end == std::string_view::npos) {
            break;
        }
        content.remove_prefix(end + 1);
    }
    return lines;
}

std::string_view TrimLeft(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) {
        s.remove_prefix(1);
    }
    return s;
}

std::string_view TrimRight(std::string_view s) {
    while (!s.empty() && IsBlank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

// What may follow a value on a line: blanks, then nothing or a comment.
bool OnlyCommentLeft(std::string_view rest) {
    rest = TrimLeft(rest);
    return rest.empty() || rest.front() == '#';
}

// Decodes each sequence to its code point, since overlong forms and surrogates have valid bit
// patterns. E2 82 AC: cp starts as 0x02, becomes 0x82, then 0x20AC, which is above the three-byte
// minimum 0x800 and accepted.
bool IsValidUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        int extra = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1Fu;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0Fu;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07u;
        } else {
            return false;
        }
        if (i + static_cast<std::size_t>(extra) >= s.size()) {
            return false;  // the sequence runs past the end
        }
        for (int k = 1; k <= extra; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
            if ((cc & 0xC0) != 0x80) {
                return false;
            }
            cp = (cp << 6) | (cc & 0x3Fu);
        }
        // Indexed by the number of continuation bytes; a smaller code point would have fitted a
        // shorter sequence. C0 80 decodes to 0, below 0x80, and is refused.
        const std::uint32_t minimum[] = {0, 0x80, 0x800, 0x10000};
        if (cp < minimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += static_cast<std::size_t>(extra) + 1;
    }
    return true;
}

// Reads a quoted text at the start of `s`; on success `s` is left after the closing quote.
bool ReadQuoted(std::string_view* s, std::string* text, std::string* problem) {
    // Works on a copy, so a failure leaves `*s` where it was; `*text` may then hold the part read
    // so far.
    std::string_view in = *s;
    if (in.empty() || in.front() != '"') {
        *problem = "expected a text in double quotes";
        return false;
    }
    in.remove_prefix(1);
    text->clear();
    while (true) {
        if (in.empty()) {
            *problem = "the text has no closing quote";
            return false;
        }
        const char c = in.front();
        in.remove_prefix(1);
        if (c == '"') {
            break;
        }
        if (c == '\\') {
            if (in.empty()) {
                *problem = "the text has no closing quote";
                return false;
            }
            const char e = in.front();
            in.remove_prefix(1);
            switch (e) {
                case 'n':
                    text->push_back('\n');
                    break;
                case 'r':
                    text->push_back('\r');
                    break;
                case 't':
                    text->push_back('\t');
                    break;
                case '"':
                    text->push_back('"');
                    break;
                case '\\':
                    text->push_back('\\');
                    break;
                default:
                    *problem =
                        std::string("unknown escape \\") + e + " (use \\n, \\r, \\t, \\\" or \\\\)";
                    return false;
            }
            continue;
        }
        // Bytes from 0x80 up pass here, as they belong to multi-byte characters; the check after
        // the loop judges them.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            *problem = "a control character inside the text (write it as an escape)";
            return false;
        }
        text->push_back(c);
    }
    // Runs on each quoted piece by itself, so a multi-byte character cannot be split between an
    // entry and its continuation line.
    if (!IsValidUtf8(*text)) {
        *problem = "the text is not valid UTF-8";
        return false;
    }
    *s = in;
    return true;
}

// A decimal number of at most 5 digits at the start of `s`.
bool ReadId(std::string_view* s, std::int32_t* id) {
    std::size_t n = 0;
    std::int32_t value = 0;
    while (n < s->size() && (*s)[n] >= '0' && (*s)[n] <= '9') {
        // A sixth digit fails even after leading zeros: 00042 is 42, 000042 is refused. The limit
        // keeps `value` at 99999 or less, so it cannot overflow before the range test.
        if (n == 5) {
            return false;
        }
        value = value * 10 + ((*s)[n] - '0');
        ++n;
    }
    if (n == 0 || value > kMaxId) {
        return false;
    }
    *id = value;
    s->remove_prefix(n);
    return true;
}

// Reads 0x and 1 to 4 hex digits up to a blank or the end; what follows the blank, such as the
// language name, is not looked at. "0x0409 x" gives 4 * 256 + 9 = 1033. With at most four digits
// the value fits the 16-bit result.
bool ReadLangId(std::string_view s, std::uint16_t* langId) {
    if (s.size() < 3 || s[0] != '0' || (s[1] != 'x' && s[1] != 'X')) {
        return false;
    }
    s.remove_prefix(2);
    std::size_t n = 0;
    std::uint32_t value = 0;
    for (; n < s.size() && !IsBlank(s[n]); ++n) {
        const char c = s[n];
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return false;
        }
        if (n == 4) {
            return false;
        }
        value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    if (n == 0 || value == 0) {
        return false;
    }
    *langId = static_cast<std::uint16_t>(value);
    return true;
}

std::string Hex4(std::uint32_t v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04X", v & 0xFFFFu);
    return buf;
}

// A C++ string literal holding exactly the bytes of `text`.
std::string Literal(std::string_view text) {
    std::string out = "\"";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(ch);
        } else if (c >= 0x20 && c < 0x7F && c != '?') {
            // '?' is kept out of this branch, because a pair of them could begin a trigraph.
            out.push_back(ch);
        } else {
            // Always three octal digits: an octal escape takes at most three, so a digit that
            // follows stays separate. Newline then '1' gives \0121, read as \012 and 1; a \x
            // escape would swallow the hex digits after it.
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        }
    }
    out.push_back('"');
    return out;
}

bool ReadFile(const std::string& path, std::string* content) {
    // Binary mode keeps the bytes as they are, so Lines deals with "\r\n" itself. An empty file
    // succeeds with empty content.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream s;
    s << in.rdbuf();
    *content = s.str();
    return !in.bad();
}

}  // namespace

// Sorts each line by its first character after the indent: nothing or '#', '@', a quote, or else
// an entry that must begin with an id. A malformed line is reported and dropped and the loop goes
// on, so the result may be partial. langLine stays 0 when no valid @lang was found, and the later
// checks skip such a file.
LangFile ParseLangFile(std::string_view path, std::string_view content, Errors* errors) {
    LangFile file;
    file.path = std::string(path);
    std::map<std::int32_t, int> firstLine;
    bool continuable = false;  // the previous line was an entry or one of its continuations
    bool reportedNoLang = false;
    const std::vector<std::string_view> lines = Lines(content);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const int lineNo = static_cast<int>(i) + 1;
        const std::string_view raw = TrimRight(lines[i]);
        const std::string_view t = TrimLeft(raw);
        const bool indented = t.size() != raw.size();
        if (t.empty() || t.front() == '#') {
            continuable = false;
            continue;
        }
        if (t.front() == '@') {
            continuable = false;
            std::string_view rest = t;
            // The blank is part of the match: "@language" is an unknown directive, and so is a
            // bare "@lang", whose trailing blanks are already trimmed.
            if (rest.substr(0, 6) != "@lang " && rest.substr(0, 6) != "@lang\t") {
                Report(errors, path, lineNo, "unknown directive (only \"@lang 0xNNNN name\")");
                continue;
            }
            if (file.langLine != 0) {
                Report(errors, path, lineNo,
                       "a second @lang line (first at line " + std::to_string(file.langLine) + ")");
                continue;
            }
            if (!file.entries.empty()) {
                Report(errors, path, lineNo, "@lang must come before the first entry");
                continue;
            }
            if (!ReadLangId(TrimLeft(rest.substr(6)), &file.langId)) {
                Report(errors, path, lineNo,
                       "malformed language id (expected 0x followed by 1 to 4 hex digits, not "
                       "0)");
                continue;
            }
            // Set only once the language id was read, so a malformed @lang does not block a
            // correct one after it.
            file.langLine = lineNo;
            continue;
        }
        if (t.front() == '"') {
            // `continuable` is true only right after an accepted entry or continuation, so
            // `entries.back()` below exists and is the entry meant. After a rejected entry, its
            // continuation lines are reported too rather than joined to an earlier entry.
            if (!indented || !continuable) {
                Report(errors, path, lineNo,
                       "a continuation text must be indented and follow an entry directly");
                continuable = false;
                continue;
            }
            std::string_view rest = t;
            std::string text;
            std::string problem;
            if (!ReadQuoted(&rest, &text, &problem)) {
                Report(errors, path, lineNo, problem);
                continuable = false;
                continue;
            }
            if (!OnlyCommentLeft(rest)) {
                Report(errors, path, lineNo, "unexpected characters after the text");
                continuable = false;
                continue;
            }
            // Joined with nothing between: "ab" followed by "cd" gives "abcd", and a line break
            // must be written as \n.
            file.entries.back().text += text;
            continue;
        }
        continuable = false;
        std::string_view rest = t;
        std::int32_t id = 0;
        if (!ReadId(&rest, &id)) {
            Report(errors, path, lineNo,
                   "malformed line (expected: id \"text\", with an id from 0 to 65535)");
            continue;
        }
        if (rest.empty() || !IsBlank(rest.front())) {
            Report(errors, path, lineNo, "expected blanks between the id and its text");
            continue;
        }
        rest = TrimLeft(rest);
        std::string text;
        std::string problem;
        if (!ReadQuoted(&rest, &text, &problem)) {
            Report(errors, path, lineNo, problem);
            continue;
        }
        if (!OnlyCommentLeft(rest)) {
            Report(errors, path, lineNo, "unexpected characters after the text");
            continue;
        }
        // Reported once per file, and the entry still goes on to the duplicate check and into the
        // table.
        if (file.langLine == 0 && !reportedNoLang) {
            Report(errors, path, lineNo, "an entry before the @lang line");
            reportedNoLang = true;
        }
        // emplace leaves an existing element alone, so the first entry wins and `it->second` is
        // its line.
        const auto [it, inserted] = firstLine.emplace(id, lineNo);
        if (!inserted) {
            Report(errors, path, lineNo,
                   "duplicate id " + std::to_string(id) + " (first at line " +
                       std::to_string(it->second) + ")");
            continue;
        }
        file.entries.push_back(Entry{id, std::move(text), lineNo});
        continuable = true;
    }
    if (file.langLine == 0 && !reportedNoLang) {
        Report(errors, path, 0, "no @lang line");
    }
    return file;
}

// Returns the ids in file order, each once. A range is expanded, so 10-12 yields 10, 11, 12. No
// blanks may stand around the dash: "10 -12" stops after 10 and fails the trailing-characters
// test, "10- 12" fails as a range.
std::vector<std::int32_t> ParseIdList(std::string_view path, std::string_view content,
                                      Errors* errors) {
    std::vector<std::int32_t> ids;
    std::map<std::int32_t, int> firstLine;
    const std::vector<std::string_view> lines = Lines(content);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const int lineNo = static_cast<int>(i) + 1;
        std::string_view t = TrimLeft(TrimRight(lines[i]));
        if (t.empty() || t.front() == '#') {
            continue;
        }
        std::int32_t first = 0;
        std::int32_t last = 0;
        if (!ReadId(&t, &first)) {
            Report(errors, path, lineNo, "malformed line (expected: id or first-last)");
            continue;
        }
        last = first;
        if (!t.empty() && t.front() == '-') {
            t.remove_prefix(1);
            if (!ReadId(&t, &last) || last < first) {
                Report(errors, path, lineNo,
                       "malformed range (expected: first-last, first <= last)");
                continue;
            }
        }
        if (!OnlyCommentLeft(t)) {
            Report(errors, path, lineNo, "unexpected characters after the id");
            continue;
        }
        for (std::int32_t id = first; id <= last; ++id) {
            const auto [it, inserted] = firstLine.emplace(id, lineNo);
            if (!inserted) {
                Report(errors, path, lineNo,
                       "duplicate id " + std::to_string(id) + " (first at line " +
                           std::to_string(it->second) + ")");
                continue;
            }
            ids.push_back(id);
        }
    }
    return ids;
}

// Extra ids are searched for in every file with a language, missing ones only in the reference
// file, since the other languages fall back to it. byLang holds pointers into `files`, which stays
// unchanged during the call.
void CheckTables(std::string_view idListPath, std::span<const std::int32_t> ids,
                 std::span<const LangFile> files, Errors* errors) {
    const std::set<std::int32_t> listed(ids.begin(), ids.end());
    std::map<std::uint16_t, const LangFile*> byLang;
    for (const LangFile& f : files) {
        if (f.langLine == 0) {
            continue;  // already reported
        }
        // The first file of a language stays in the map, so a second English file is reported here
        // and does not serve as the reference below; its entries are still checked against the
        // list.
        const auto [it, inserted] = byLang.emplace(f.langId, &f);
        if (!inserted) {
            Report(errors, f.path, f.langLine,
                   "language 0x" + Hex4(f.langId) + " is also the language of " + it->second->path);
        }
        for (const Entry& e : f.entries) {
            if (listed.count(e.id) == 0) {
                Report(errors, f.path, e.line,
                       "id " + std::to_string(e.id) + " is not in the id list " +
                           std::string(idListPath));
            }
        }
    }
    const auto ref = byLang.find(kReferenceLang);
    if (ref == byLang.end()) {
        Report(errors, idListPath, 0,
               "no table for the reference language 0x" + Hex4(kReferenceLang) + " (English)");
        return;
    }
    std::set<std::int32_t> present;
    for (const Entry& e : ref->second->entries) {
        present.insert(e.id);
    }
    for (const std::int32_t id : ids) {
        if (present.count(id) == 0) {
            Report(errors, ref->second->path, 0, "id " + std::to_string(id) + " is missing");
        }
    }
}

// Scans as printf does: after '%' come flags, width, precision, length and conversion, all but the
// last optional. "%-8lu" passes '-' as a flag, 8 as width, l as length and ends at u. A blank is a
// flag, so "50% of" yields the place "% o"; a plain percent sign is written %%.
std::vector<std::string> Placeholders(std::string_view text) {
    constexpr std::string_view kFlags = "-+ #0'";
    constexpr std::string_view kConversions = "diouxXeEfFgGaAcspnSC";
    // Longest first, so that "ll" is not read as "l" followed by a conversion 'l'.
    constexpr std::string_view kLengths[] = {"I64", "I32", "hh", "ll", "h", "l",
                                             "L",   "j",   "z",  "t",  "q", "I"};
    const auto digits = [&](std::size_t i) {
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            ++i;
        }
        return i;
    };
    std::vector<std::string> places;
    std::size_t pos = 0;
    while ((pos = text.find('%', pos)) != std::string_view::npos) {
        std::size_t i = pos + 1;
        if (i < text.size() && text[i] == '%') {
            places.emplace_back("%%");
            pos = i + 1;
            continue;
        }
        while (i < text.size() && kFlags.find(text[i]) != std::string_view::npos) {
            ++i;
        }
        i = (i < text.size() && text[i] == '*') ? i + 1 : digits(i);
        if (i < text.size() && text[i] == '.') {
            i = (i + 1 < text.size() && text[i + 1] == '*') ? i + 2 : digits(i + 1);
        }
        // `i` is at most text.size() here, so substr cannot throw; at the end it gives an empty
        // view that matches no length.
        for (const std::string_view length : kLengths) {
            if (text.substr(i, length.size()) == length) {
                i += length.size();
                break;
            }
        }
        if (i < text.size() && kConversions.find(text[i]) != std::string_view::npos) {
            places.emplace_back(text.substr(pos, i + 1 - pos));
            pos = i + 1;
        } else {
            // Moves one character only, so a '%' among those just scanned gets its turn: "%-%d"
            // yields "%d".
            ++pos;  // a '%' that starts no conversion
        }
    }
    return places;
}

namespace {

std::string PlaceList(const std::vector<std::string>& places) {
    if (places.empty()) {
        return "none";
    }
    std::string s;
    for (const std::string& p : places) {
        s += (s.empty() ? "" : " ") + p;
    }
    return s;
}

}  // namespace

// Compares the places as written, not by argument type, so "%5d" against "%d" is reported, and so
// is a changed order or a different number of %%. Only ids present in both tables are compared; an
// id without a translation is no error.
void CheckPlaceholders(std::span<const LangFile> files, Errors* errors) {
    const LangFile* ref = nullptr;
    // The first English file is taken, the same one CheckTables uses as its reference.
    for (const LangFile& f : files) {
        if (f.langLine != 0 && f.langId == kReferenceLang) {
            ref = &f;
            break;
        }
    }
    if (ref == nullptr) {
        return;  // reported by CheckTables
    }
    std::map<std::int32_t, const Entry*> english;
    for (const Entry& e : ref->entries) {
        english.emplace(e.id, &e);
    }
    for (const LangFile& f : files) {
        if (&f == ref || f.langLine == 0 || f.langId == kReferenceLang) {
            continue;
        }
        for (const Entry& e : f.entries) {
            const auto it = english.find(e.id);
            if (it == english.end()) {
                continue;  // reported by CheckTables
            }
            const std::vector<std::string> want = Placeholders(it->second->text);
            const std::vector<std::string> have = Placeholders(e.text);
            if (have != want) {
                Report(errors, f.path, e.line,
                       "id " + std::to_string(e.id) + " has the places [" + PlaceList(have) +
                           "] where English (" + ref->path + ":" +
                           std::to_string(it->second->line) + ") has [" + PlaceList(want) +
                           "]; a translation takes the same places in the same order");
            }
        }
    }
}

// Sorts pointers, leaving `files` as it is. Needs distinct languages: the array names come from
// the language id, so two tables of one language would define the same name. RunGenerator calls it
// only after the checks found no error.
std::string EmitCpp(std::span<const LangFile> files) {
    std::string out =
        "// Generated by rk_strgen from resources/strings; edit the data files, not this one.\n"
        "#include \"resources/string_tables.h\"\n\n"
        "namespace {\n\n";
    std::vector<const LangFile*> ordered;
    for (const LangFile& f : files) {
        ordered.push_back(&f);
    }
    std::sort(ordered.begin(), ordered.end(),
              [](const LangFile* a, const LangFile* b) { return a->langId < b->langId; });
    for (const LangFile* f : ordered) {
        // C++ has no arrays of length zero, so a language without entries gets no array and its
        // row below uses {} instead.
        if (f->entries.empty()) {
            continue;
        }
        std::vector<const Entry*> sorted;
        for (const Entry& e : f->entries) {
            sorted.push_back(&e);
        }
        std::sort(sorted.begin(), sorted.end(),
                  [](const Entry* a, const Entry* b) { return a->id < b->id; });
        out += "// " + f->path + "\n";
        out += "constexpr RkStringEntry kLang" + Hex4(f->langId) + "[] = {\n";
        for (const Entry* e : sorted) {
            // The size counts bytes of the UTF-8 text, not characters: é becomes "\303\251" with
            // size 2.
            out += "    {" + std::to_string(e->id) + ", std::string_view(" + Literal(e->text) +
                   ", " + std::to_string(e->text.size()) + ")},\n";
        }
        out += "};\n\n";
    }
    out += "constexpr RkStringTable kTables[] = {\n";
    for (const LangFile* f : ordered) {
        out += "    {0x" + Hex4(f->langId) + ", ";
        out += f->entries.empty() ? std::string("{}") : "kLang" + Hex4(f->langId);
        out += "},\n";
    }
    out +=
        "};\n\n"
        "}  // namespace\n\n"
        "std::span<const RkStringTable> RkBuiltInStringTables() { return kTables; }\n";
    return out;
}

namespace {

// A text as a resource-script string: quotes doubled, the data format's escapes kept, every
// other character as it is (the script is read as UTF-8).
std::string RcLiteral(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\"\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += c;
        }
    }
    return out + "\"";
}

}  // namespace

std::string EmitRc(std::span<const LangFile> files) {
    std::string out =
        "// Generated by rk_strgen from resources/strings; edit the data files, not this one.\n"
        "#pragma code_page(65001)\n\n";
    std::vector<const LangFile*> ordered;
    for (const LangFile& f : files) {
        ordered.push_back(&f);
    }
    std::sort(ordered.begin(), ordered.end(),
              [](const LangFile* a, const LangFile* b) { return a->langId < b->langId; });
    for (const LangFile* f : ordered) {
        if (f->entries.empty()) {
            continue;
        }
        std::vector<const Entry*> sorted;
        for (const Entry& e : f->entries) {
            sorted.push_back(&e);
        }
        std::sort(sorted.begin(), sorted.end(),
                  [](const Entry* a, const Entry* b) { return a->id < b->id; });
        // The packed id is sub-language << 10 | primary language.
        out += "LANGUAGE " + std::to_string(f->langId & 0x3FF) + ", " +
               std::to_string(f->langId >> 10) + "\n";
        out += "STRINGTABLE\nBEGIN\n";
        for (const Entry* e : sorted) {
            out += "    " + std::to_string(e->id) + ", " + RcLiteral(e->text) + "\n";
        }
        out += "END\n\n";
    }
    return out;
}

namespace {

// Writes `content` to `path` through a temporary file, so that a failed write leaves no half
// file behind. False with the message in `err`.
bool WriteWhole(const std::string& path, const std::string& content, std::ostream& err) {
    const std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << content;
        if (!out) {
            err << tmp << ":0: cannot be written\n";
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::rename(tmp, path, ec);
    if (ec) {
        err << path << ":0: cannot be written: " << ec.message() << "\n";
        return false;
    }
    return true;
}

}  // namespace

int RunGenerator(std::span<const std::string> args, std::ostream& err) {
    std::string outPath;
    std::string rcPath;
    std::string idsPath;
    std::vector<std::string> inputs;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if ((args[i] == "--out" || args[i] == "--rc" || args[i] == "--ids") &&
            i + 1 < args.size()) {
            (args[i] == "--out" ? outPath : args[i] == "--rc" ? rcPath : idsPath) = args[i + 1];
            ++i;
        } else if (!args[i].empty() && args[i][0] == '-') {
            err << "strgen: unknown option " << args[i] << "\n";
            return 2;
        } else {
            inputs.push_back(args[i]);
        }
    }
    if ((outPath.empty() && rcPath.empty()) || idsPath.empty() || inputs.empty()) {
        err << "usage: strgen [--out FILE.cpp] [--rc FILE.rc] --ids IDLIST DATAFILE...\n";
        return 2;
    }
    Errors errors;
    std::string content;
    std::vector<std::int32_t> ids;
    if (ReadFile(idsPath, &content)) {
        ids = ParseIdList(idsPath, content, &errors);
    } else {
        Report(&errors, idsPath, 0, "cannot be read");
    }
    std::vector<LangFile> files;
    for (const std::string& path : inputs) {
        if (!ReadFile(path, &content)) {
            Report(&errors, path, 0, "cannot be read");
            continue;
        }
        files.push_back(ParseLangFile(path, content, &errors));
    }
    CheckTables(idsPath, ids, files, &errors);
    CheckPlaceholders(files, &errors);
    if (!errors.empty()) {
        for (const std::string& e : errors) {
            err << e << "\n";
        }
        err << "strgen: " << errors.size() << " error(s); the string tables were not written\n";
        for (const std::string& path : {outPath, rcPath}) {
            std::error_code ignored;
            if (!path.empty()) {
                std::filesystem::remove(path, ignored);
            }
        }
        return 1;
    }
    if (!outPath.empty() && !WriteWhole(outPath, EmitCpp(files), err)) {
        return 1;
    }
    if (!rcPath.empty() && !WriteWhole(rcPath, EmitRc(files), err)) {
        return 1;
    }
    return 0;
}

}  // namespace rk::strgen
