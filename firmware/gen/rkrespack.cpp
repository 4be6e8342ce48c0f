// Build step: packs the items a manifest names into a C++ source that the program compiles in,
// so that the bound resources travel inside the executable.
//   rkrespack MANIFEST FILEDIR OUTPUT.cpp
//
// Manifest: one item a line, '#' starts a comment.
//   TYPE ID LANG file NAME                 bytes of FILEDIR/NAME
//   TYPE ID LANG u32 VALUE                 one 32-bit little-endian number
//   TYPE ID LANG u16 VALUE...              16-bit little-endian numbers
//   TYPE ID LANG fwmap ID:LANG:NAME...     264-byte firmware-map entries (UTF-16 names)
// A duplicate (TYPE, ID, LANG), an unreadable file, a bad number, a name too long for its
// field, or counts in records 152/154 that disagree with records 150/153 fail the build.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

struct Item {
    std::string type;
    std::uint32_t id = 0;
    std::uint16_t lang = 0;
    std::vector<std::uint8_t> bytes;
    std::size_t count = 0;  // values of a u16 list, or entries of a firmware map
    std::string kind;
    int line = 0;
};

[[noreturn]] void Fail(const std::string& where, const std::string& what) {
    std::fprintf(stderr, "rkrespack: %s: %s\n", where.c_str(), what.c_str());
    std::exit(1);
}

std::uint64_t Number(const std::string& text, std::uint64_t max, const std::string& where) {
    if (text.empty()) {
        Fail(where, "missing number");
    }
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || text[0] == '-' || value > max) {
        Fail(where, "bad number '" + text + "'");
    }
    return value;
}

void PutLe(std::vector<std::uint8_t>& out, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

// UTF-8 to UTF-16 code units; refuses malformed text.
std::vector<std::uint16_t> Utf16(const std::string& text, const std::string& where) {
    std::vector<std::uint16_t> units;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const int extra = c < 0x80             ? 0
                          : (c & 0xE0) == 0xC0 ? 1
                          : (c & 0xF0) == 0xE0 ? 2
                          : (c & 0xF8) == 0xF0 ? 3
                                               : -1;
        if (extra < 0 || text.size() - i <= static_cast<std::size_t>(extra)) {
            Fail(where, "name is not UTF-8");
        }
        std::uint32_t cp = extra == 0 ? c : c & (0x3Fu >> extra);
        for (int k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            if ((next & 0xC0) != 0x80) {
                Fail(where, "name is not UTF-8");
            }
            cp = (cp << 6) | (next & 0x3F);
        }
        i += static_cast<std::size_t>(extra) + 1;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            units.push_back(static_cast<std::uint16_t>(0xD800 + (cp >> 10)));
            units.push_back(static_cast<std::uint16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            units.push_back(static_cast<std::uint16_t>(cp));
        }
    }
    return units;
}

void AppendMapEntry(Item& item, const std::string& value, const std::string& where) {
    const auto first = value.find(':');
    const auto second = first == std::string::npos ? first : value.find(':', first + 1);
    if (second == std::string::npos) {
        Fail(where, "firmware map entry must be ID:LANG:NAME, not '" + value + "'");
    }
    const auto units = Utf16(value.substr(second + 1), where);
    if (units.empty() || units.size() > 128) {
        Fail(where, "file name must have 1 to 128 UTF-16 units");
    }
    PutLe(item.bytes, Number(value.substr(0, first), 0xFFFFFFFF, where), 4);
    PutLe(item.bytes, Number(value.substr(first + 1, second - first - 1), 0xFFFF, where), 2);
    for (std::size_t i = 0; i < 129; ++i) {
        PutLe(item.bytes, i < units.size() ? units[i] : 0, 2);
    }
    ++item.count;
}

std::vector<std::uint8_t> ReadFile(const std::string& path, const std::string& where) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        Fail(where, "cannot read " + path);
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A string literal line per 64 bytes; printable characters as they are, the rest as three-digit
// octal escapes (which never swallow the character after them).
void WriteBytes(std::ostream& out, const std::vector<std::uint8_t>& bytes) {
    if (bytes.empty()) {
        out << "\"\"";
        return;
    }
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i % 64 == 0) {
            out << (i == 0 ? "\"" : "\"\n    \"");
        }
        const unsigned c = bytes[i];
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '?') {
            out << static_cast<char>(c);
        } else {
            const char digits[] = {'\\', static_cast<char>('0' + (c >> 6)),
                                   static_cast<char>('0' + ((c >> 3) & 7)),
                                   static_cast<char>('0' + (c & 7)), '\0'};
            out << digits;
        }
    }
    out << '"';
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: rkrespack MANIFEST FILEDIR OUTPUT.cpp\n");
        return 2;
    }
    const std::string manifestPath = argv[1];
    const std::string fileDir = argv[2];
    std::ifstream manifest(manifestPath);
    if (!manifest) {
        Fail(manifestPath, "cannot read the manifest");
    }
    std::vector<Item> items;
    std::set<std::tuple<std::string, std::uint32_t, std::uint16_t>> seen;
    std::string text;
    for (int lineNo = 1; std::getline(manifest, text); ++lineNo) {
        const std::string where = manifestPath + ":" + std::to_string(lineNo);
        if (const auto hash = text.find('#'); hash != std::string::npos) {
            text.erase(hash);
        }
        std::istringstream words(text);
        std::vector<std::string> w{std::istream_iterator<std::string>(words), {}};
        if (w.empty()) {
            continue;
        }
        if (w.size() < 5) {
            Fail(where, "expected TYPE ID LANG KIND VALUE...");
        }
        Item item;
        item.type = w[0];
        if (item.type.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") !=
            std::string::npos) {
            Fail(where, "type names use A-Z, 0-9 and _ only");
        }
        item.id = static_cast<std::uint32_t>(Number(w[1], 0xFFFFFFFF, where));
        item.lang = static_cast<std::uint16_t>(Number(w[2], 0xFFFF, where));
        item.kind = w[3];
        item.line = lineNo;
        if (!seen.insert({item.type, item.id, item.lang}).second) {
            Fail(where, "duplicate item " + item.type + " " + w[1] + " " + w[2]);
        }
        if (item.kind == "file" && w.size() == 5) {
            item.bytes = ReadFile(fileDir + "/" + w[4], where);
        } else if (item.kind == "u32" && w.size() == 5) {
            PutLe(item.bytes, Number(w[4], 0xFFFFFFFF, where), 4);
        } else if (item.kind == "u16") {
            for (std::size_t i = 4; i < w.size(); ++i) {
                PutLe(item.bytes, Number(w[i], 0xFFFF, where), 2);
                ++item.count;
            }
        } else if (item.kind == "fwmap") {
            for (std::size_t i = 4; i < w.size(); ++i) {
                AppendMapEntry(item, w[i], where);
            }
        } else {
            Fail(where, "unknown kind or wrong number of values: " + item.kind);
        }
        items.push_back(std::move(item));
    }

    // Records that count other records must agree with them.
    auto find = [&](std::uint32_t id) -> const Item* {
        for (const Item& item : items) {
            if (item.type == "RKMPRESINFOTYPE" && item.id == id) {
                return &item;
            }
        }
        return nullptr;
    };
    auto checkCount = [&](std::uint32_t countId, std::uint32_t listId) {
        const Item* count = find(countId);
        const Item* list = find(listId);
        if (count == nullptr || list == nullptr) {
            return;
        }
        const std::uint32_t value = count->bytes[0] | count->bytes[1] << 8 | count->bytes[2] << 16 |
                                    std::uint32_t{count->bytes[3]} << 24;
        if (value != list->count) {
            Fail(manifestPath + ":" + std::to_string(count->line),
                 "record " + std::to_string(countId) + " says " + std::to_string(value) +
                     " but record " + std::to_string(listId) + " holds " +
                     std::to_string(list->count));
        }
    };
    checkCount(152, 150);
    checkCount(154, 153);

    std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
    out << "// Generated by rkrespack from " << manifestPath << ". Do not edit.\n"
        << "#include \"firmware/resource_store.h\"\n\nnamespace {\n\n";
    for (std::size_t i = 0; i < items.size(); ++i) {
        out << "// " << items[i].type << " " << items[i].id << " lang 0x" << std::hex
            << items[i].lang << std::dec << ", " << items[i].bytes.size() << " bytes\n"
            << "alignas(8) const unsigned char kItem" << i << "[] =\n    ";
        WriteBytes(out, items[i].bytes);
        out << ";\n\n";
    }
    out << "const rk::RkBoundTableItem kTable[] = {\n";
    for (std::size_t i = 0; i < items.size(); ++i) {
        out << "    {\"" << items[i].type << "\", " << items[i].id << "u, " << items[i].lang
            << ", kItem" << i << ", " << items[i].bytes.size() << "u},\n";
    }
    out << "};\n\n}  // namespace\n\nnamespace rk {\n\n"
        << "const CRkResourceStore& ProgramResources() {\n"
        << "    static const CRkResourceStore store(kTable);\n"
        << "    return store;\n}\n\n}  // namespace rk\n";
    out.close();
    if (!out) {
        Fail(argv[3], "cannot write the output");
    }
    return 0;
}
