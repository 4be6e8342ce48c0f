// The journal file: plain text lines, so that a user or support can read it, closed by a digest
// of everything before it so that any damage shows.
//
//   rkupdater-journal 1
//   serial ZS00A1B2C3D4
//   chip 4c21
//   options 0103
//   phase saved
//   before 02 00 0a 0000000003e00000      number type tag size (one per entry)
//   after 02 00 0a 0000000003c00000
//   image 50 0000000000040000 89ab...     tag size fingerprint (the image's CRkFingerprint)
//   file 0000000000010000 0123... settings.bin    size digest path (the rest of the line)
//   end 0f1e2d3c4b5a6978
//
// Numbers are lower-case hex of a fixed width.
#include "engine/journal.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace {

constexpr std::string_view kMagic = "rkupdater-journal";

// Read in both directions: phase to name when encoding, name to phase when decoding. The names are
// part of the file format, so changing one makes existing journals unreadable, and a phase without
// a row cannot be written.
constexpr std::array<std::pair<RkJournalPhase, std::string_view>, 9> kPhases{{
    {RkJournalPhase::kStarted, "started"},
    {RkJournalPhase::kSaved, "saved"},
    {RkJournalPhase::kErased, "erased"},
    {RkJournalPhase::kAllocated, "allocated"},
    {RkJournalPhase::kDownloaded, "downloaded"},
    {RkJournalPhase::kSettingsRestored, "settings-restored"},
    {RkJournalPhase::kFormatted, "formatted"},
    {RkJournalPhase::kLicencesRestored, "licences-restored"},
    {RkJournalPhase::kFinished, "finished"},
}};

// Writes from the highest digit down, with leading zeros: 0x103 in 4 digits gives "0103". Bits
// above the given width are dropped, so the width must fit the field.
void Hex(std::string& out, std::uint64_t value, int digits) {
    static constexpr char kDigits[] = "0123456789abcdef";
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
        out += kDigits[(value >> shift) & 0xF];
    }
}

// Exactly `digits` lower-case hex digits.
bool ParseHex(std::string_view text, int digits, std::uint64_t* value) {
    // The exact width also bounds the value: the callers ask for at most 16 digits, which fill 64
    // bits without overflow.
    if (text.size() != static_cast<std::size_t>(digits)) {
        return false;
    }
    std::uint64_t v = 0;
    for (const char c : text) {
        int d = 0;
        if (c >= '0' && c <= '9') {
            d = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            d = c - 'a' + 10;
        } else {
            return false;
        }
        // "0103" builds up as 0, 1, 0x10, 0x103. The output is written only once all digits have
        // passed.
        v = v << 4 | static_cast<std::uint64_t>(d);
    }
    *value = v;
    return true;
}

// Blanks and line breaks are excluded, as they would break up the journal's line.
bool IsSerialChar(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' ||
           c == '_';
}

bool IsSerial(std::string_view s) {
    return !s.empty() && s.size() <= RkRunJournal::kMaxSerial &&
           std::all_of(s.begin(), s.end(), IsSerialChar);
}

// A path inside the save folder: relative, '/'-separated, no empty, "." or ".." part, no
// control character or backslash. It is joined onto the save folder on resume, so nothing may
// lead out of it.
bool IsSavePath(std::string_view p) {
    // The 64 characters held back cover the rest of a file line: the key, two 16-digit numbers and
    // three blanks take 39.
    if (p.empty() || p.size() > RkRunJournal::kMaxLine - 64) {
        return false;
    }
    for (const char c : p) {
        // Plain char may be signed. As unsigned, bytes from 0x80 up pass the test, so names with
        // non-ASCII characters are accepted.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || c == '\\') {
            return false;
        }
    }
    std::size_t start = 0;
    // The bound includes the end so that a trailing slash is caught: "a/" gives "a" and then an
    // empty part. A leading slash gives an empty first part, which refuses absolute paths.
    while (start <= p.size()) {
        const std::size_t slash = std::min(p.find('/', start), p.size());
        const std::string_view part = p.substr(start, slash - start);
        if (part.empty() || part == "." || part == "..") {
            return false;
        }
        start = slash + 1;
    }
    return true;
}

// Splits off the first blank-separated word.
std::string_view Word(std::string_view& rest) {
    // "02 00 0a" yields "02" and leaves "00 0a". Without a blank the whole text is the word and
    // nothing is left; two blanks in a row yield an empty word, which ParseHex refuses.
    const std::size_t blank = rest.find(' ');
    const std::string_view word = rest.substr(0, blank);
    rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
    return word;
}

// The field order and widths here must match DecodeEntry.
void EncodeEntry(std::string& out, std::string_view key, const AllocationEntry& e) {
    out += key;
    out += ' ';
    Hex(out, e.driveNumber, 2);
    out += ' ';
    Hex(out, e.type, 2);
    out += ' ';
    Hex(out, e.tag, 2);
    out += ' ';
    Hex(out, e.size, 16);
    out += '\n';
}

bool DecodeEntry(std::string_view rest, AllocationEntry* e) {
    std::uint64_t number = 0;
    std::uint64_t type = 0;
    std::uint64_t tag = 0;
    std::uint64_t size = 0;
    // Each Word call moves `rest` forward, so the left-to-right order of the tests is the field
    // order. The entry is filled only after every field has parsed.
    if (!ParseHex(Word(rest), 2, &number) || !ParseHex(Word(rest), 2, &type) ||
        !ParseHex(Word(rest), 2, &tag) || !ParseHex(Word(rest), 16, &size) || !rest.empty()) {
        return false;
    }
    e->driveNumber = static_cast<std::uint8_t>(number);
    e->type = static_cast<std::uint8_t>(type);
    e->tag = static_cast<std::uint8_t>(tag);
    e->size = size;
    return true;
}

// The span shares the string's memory and is valid only as long as that is.
std::span<const std::uint8_t> AsBytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

std::string_view RkJournalPhaseName(RkJournalPhase phase) {
    for (const auto& [p, name] : kPhases) {
        if (p == phase) {
            return name;
        }
    }
    // RkEncodeJournal compares against this text to refuse a phase that has no row in the table.
    return "unknown";
}

// Each byte is mixed in before the multiplication, so the result depends on the order of the
// bytes; the product wraps at 64 bits. Empty input returns the seed, so a digest can be continued
// over several pieces by passing the previous result as the seed.
std::uint64_t RkDigest(std::span<const std::uint8_t> bytes, std::uint64_t seed) {
    std::uint64_t h = seed;
    for (const std::uint8_t b : bytes) {
        h ^= b;
        h *= 0x100000001B3ULL;
    }
    return h;
}

RkResult RkEncodeJournal(const RkRunJournal& j, std::vector<std::uint8_t>* out) {
    // These limits are the ones the decoder applies, so a journal it would refuse for them is not
    // written. Nothing reaches `out` until every check has passed.
    if (!IsSerial(j.serial) || j.before.size() > AllocationTable::kMaxEntries ||
        j.after.size() > AllocationTable::kMaxEntries ||
        j.images.size() > RkRunJournal::kMaxImages || j.saved.size() > RkRunJournal::kMaxFiles ||
        std::any_of(j.saved.begin(), j.saved.end(),
                    [](const RkJournalFile& f) { return !IsSavePath(f.path); }) ||
        RkJournalPhaseName(j.phase) == "unknown") {
        return RKERR_INVALID_REQUEST;
    }
    std::string text;
    text += kMagic;
    text += ' ' + std::to_string(RkRunJournal::kVersion) + '\n';
    text += "serial " + j.serial + '\n';
    text += "chip ";
    Hex(text, j.chipId, 4);
    // The leading line break closes the chip line, since Hex adds none; the phase line does the
    // same for the options.
    text += "\noptions ";
    Hex(text, j.options, 4);
    text += "\nphase ";
    text += RkJournalPhaseName(j.phase);
    text += '\n';
    for (const AllocationEntry& e : j.before) {
        EncodeEntry(text, "before", e);
    }
    for (const AllocationEntry& e : j.after) {
        EncodeEntry(text, "after", e);
    }
    for (const RkJournalImage& i : j.images) {
        text += "image ";
        Hex(text, i.tag, 2);
        text += ' ';
        Hex(text, i.size, 16);
        text += ' ';
        Hex(text, i.digest, 16);
        text += '\n';
    }
    for (const RkJournalFile& f : j.saved) {
        text += "file ";
        Hex(text, f.size, 16);
        text += ' ';
        Hex(text, f.digest, 16);
        text += ' ' + f.path + '\n';
    }
    // Taken before "end " is added, so it covers everything up to and including the last line
    // break before the closing line.
    const std::uint64_t digest = RkDigest(AsBytes(text));
    text += "end ";
    Hex(text, digest, 16);
    text += '\n';
    // Checked on the finished text, closing line included, as the decoder measures the whole file.
    if (text.size() > RkRunJournal::kMaxBytes) {
        return RKERR_INVALID_REQUEST;
    }
    out->assign(text.begin(), text.end());
    return RKERR_SUCCESS;
}

// Checks the size, then the closing digest, and only then reads the lines. The journal is built in
// a local and moved to `out` at the very end, so a failure leaves `out` untouched and puts the
// reason in `why`, which must not be null.
RkResult RkDecodeJournal(std::span<const std::uint8_t> bytes, RkRunJournal* out, std::string* why) {
    const auto fail = [why](std::string reason) {
        *why = std::move(reason);
        return RKERR_FW_FILE_READ;
    };
    if (bytes.size() > RkRunJournal::kMaxBytes) {
        return fail("the file is too large");
    }
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // The encoder ends the text with a line break, so its absence means the end is gone.
    if (text.empty() || text.back() != '\n') {
        return fail("the file is cut short");
    }
    // The closing line: "end " and the digest of every byte before it.
    const std::size_t lastStart = text.rfind('\n', text.size() - 2);
    const std::size_t endAt = lastStart == std::string_view::npos ? 0 : lastStart + 1;
    // The search above skips the final line break. In "ab\nend x\n" it finds the break at 2, so
    // the closing line starts at 3 and is the 5 characters "end x". For a lone line break the
    // search start wraps around and this line comes out empty, which is refused below.
    std::string_view endLine = text.substr(endAt, text.size() - 1 - endAt);
    std::uint64_t digest = 0;
    if (Word(endLine) != "end" || !ParseHex(endLine, 16, &digest)) {
        return fail("the file is cut short");
    }
    // The same range the encoder digested: all bytes before the closing line.
    if (digest != RkDigest(bytes.first(endAt))) {
        return fail("the file is damaged");
    }

    RkRunJournal j;
    int line = 0;
    bool haveSerial = false;
    bool haveChip = false;
    bool haveOptions = false;
    bool havePhase = false;
    std::size_t at = 0;
    while (at < endAt) {
        const std::size_t nl = text.find('\n', at);  // there is one: endAt follows a '\n'
        std::string_view rest = text.substr(at, nl - at);
        at = nl + 1;
        ++line;
        const std::string where = "line " + std::to_string(line);
        if (rest.size() > RkRunJournal::kMaxLine) {
            return fail(where + " is too long");
        }
        const std::string_view key = Word(rest);
        if (line == 1) {
            std::uint32_t version = 0;
            // The number must fill the rest of the line: "1x" stops at the x and is refused.
            const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), version);
            if (key != kMagic || ec != std::errc() || end != rest.data() + rest.size()) {
                return fail("it is not an update journal");
            }
            // The version is settled before any other line is read, so a different layout is
            // reported as such and not as a bad line.
            if (version != RkRunJournal::kVersion) {
                return fail("its version " + std::to_string(version) + " is not known");
            }
            continue;
        }
        std::uint64_t value = 0;
        // The four single lines may come in any order after the first. A repeated one fails its
        // flag test, falls through to the last branch and is refused as unexpected.
        if (key == "serial" && !haveSerial) {
            if (!IsSerial(rest)) {
                return fail(where + ": a bad serial number");
            }
            j.serial = std::string(rest);
            haveSerial = true;
        } else if (key == "chip" && !haveChip) {
            if (!ParseHex(rest, 4, &value)) {
                return fail(where + ": a bad chip id");
            }
            j.chipId = static_cast<std::uint16_t>(value);
            haveChip = true;
        } else if (key == "options" && !haveOptions) {
            if (!ParseHex(rest, 4, &value)) {
                return fail(where + ": bad options");
            }
            j.options = static_cast<RkUpdateOptions>(value);
            haveOptions = true;
        } else if (key == "phase" && !havePhase) {
            const auto found = std::find_if(kPhases.begin(), kPhases.end(),
                                            [rest](const auto& p) { return p.second == rest; });
            if (found == kPhases.end()) {
                return fail(where + ": an unknown phase");
            }
            j.phase = found->first;
            havePhase = true;
        } else if (key == "before" || key == "after") {
            // Entries keep the order of the file. The count is tested first, so a list cannot grow
            // past the table's limit.
            std::vector<AllocationEntry>& list = key == "before" ? j.before : j.after;
            AllocationEntry e;
            if (list.size() >= AllocationTable::kMaxEntries || !DecodeEntry(rest, &e)) {
                return fail(where + ": a bad allocation entry");
            }
            list.push_back(e);
        } else if (key == "image") {
            std::uint64_t tag = 0;
            RkJournalImage image;
            // The digest is parsed from all that is left, so extra words make it longer than 16
            // digits and the line is refused.
            if (j.images.size() >= RkRunJournal::kMaxImages || !ParseHex(Word(rest), 2, &tag) ||
                !ParseHex(Word(rest), 16, &image.size) || !ParseHex(rest, 16, &image.digest)) {
                return fail(where + ": a bad image entry");
            }
            image.tag = static_cast<std::uint8_t>(tag);
            j.images.push_back(image);
        } else if (key == "file") {
            RkJournalFile file;
            // The path is the whole remainder, so it may contain blanks. It is checked again here
            // because it comes from the file, not from the encoder.
            if (j.saved.size() >= RkRunJournal::kMaxFiles ||
                !ParseHex(Word(rest), 16, &file.size) || !ParseHex(Word(rest), 16, &file.digest) ||
                !IsSavePath(rest)) {
                return fail(where + ": a bad file entry");
            }
            file.path = std::string(rest);
            j.saved.push_back(std::move(file));
        } else {
            // An empty line ends up here too, with an empty key. The key is cut to 32 characters
            // to keep the message short.
            return fail(where + ": unexpected \"" + std::string(key.substr(0, 32)) + "\"");
        }
    }
    // The entry, image and file lists may be empty, but these four lines are required. `line` is 0
    // when the file holds only its closing line.
    if (line == 0 || !haveSerial || !haveChip || !haveOptions || !havePhase) {
        return fail("it lacks the player's identity or the run's phase");
    }
    *out = std::move(j);
    return RKERR_SUCCESS;
}
