// The string-table compiler: reads the per-language data files and the list of ids the program
// uses, checks them, and writes the C++ table the program is built with. The format of the data
// files is described in resources/strings/en.txt and docs/strings.md.
#pragma once

#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rk::strgen {

struct Entry {
    std::int32_t id = 0;
    std::string text;
    int line = 0;
};

struct LangFile {
    std::string path;
    std::uint16_t langId = 0;
    int langLine = 0;  // 0 while no "@lang" line has been read
    std::vector<Entry> entries;
};

// Every problem found, as "path:line: message" (line 0: the file as a whole).
using Errors = std::vector<std::string>;

// The language every table falls back to; its file must hold exactly the listed ids.
inline constexpr std::uint16_t kReferenceLang = 0x0009;

// Parses one language file. Malformed lines and ids given twice are reported; the entries that
// could be read are kept so that later checks can still run.
LangFile ParseLangFile(std::string_view path, std::string_view content, Errors* errors);

// Parses the id list: one id or one range "first-last" per line, '#' starts a comment.
std::vector<std::int32_t> ParseIdList(std::string_view path, std::string_view content,
                                      Errors* errors);

// The reference language is present and holds every listed id and no other; every other file
// holds only listed ids; no language appears twice.
void CheckTables(std::string_view idListPath, std::span<const std::int32_t> ids,
                 std::span<const LangFile> files, Errors* errors);

// The printf places of a text, in order, each as written ("%s", "%d", "%-8lu", "%I64d", "%%").
// A '%' that starts no conversion is not a place.
std::vector<std::string> Placeholders(std::string_view text);

// Every entry of a translated table has the same places, in the same order, as the English
// entry of its id: a translation is filled with the arguments the program passes for English.
// Line breaks may differ (a language may break a long text in other places).
void CheckPlaceholders(std::span<const LangFile> files, Errors* errors);

// The C++ source of the tables (entries sorted by id), defining RkBuiltInStringTables().
std::string EmitCpp(std::span<const LangFile> files);

// The same tables as a Windows resource script: one STRINGTABLE per language, under that
// language's LANGUAGE statement, read by the resource compiler as UTF-8.
std::string EmitRc(std::span<const LangFile> files);

// The whole program: strgen [--out FILE.cpp] [--rc FILE.rc] --ids IDLIST DATAFILE... (at least
// one output); messages go to `err`. Returns the process exit code; nothing is written when
// anything is wrong.
int RunGenerator(std::span<const std::string> args, std::ostream& err);

}  // namespace rk::strgen
