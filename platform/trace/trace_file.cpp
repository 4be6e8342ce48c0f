/*
 * Writes and reads the text form of a trace. Writing goes from a record whose values are already
 * encoded, through FormatRecord, to one line. Reading goes from ParseTrace, which splits the text,
 * through ParseRecord, which checks a line's shape but leaves its values encoded until
 * UnescapeValue or DecodeReturnedData is called on them. Returned blocks are shortened by
 * references into a CRkPieceCache, so the cache used for decoding must have been fed the same
 * blocks in the same order as the one used for encoding. Parsers answer malformed input with false
 * and may leave their outputs partly filled.
 */
#include "platform/trace/trace_file.h"

#include <algorithm>
#include <charconv>

namespace rk::trace {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// The one set of bytes that need no escape, shared by EscapeValue and ParseRecord so that both
// agree. Widening it to a space, "=" or "|" would make lines split in the wrong places.
bool IsPlain(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '/' || c == '-';
}

// Takes both cases, although everything written here uses lowercase digits; -1 marks a character
// that is no hex digit.
int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Pads to 16 digits, filling from the last digit backwards; ParseDigestLength relies on that fixed
// width.
std::string HexU64(std::uint64_t value) {
    std::string text(16, '0');
    for (int i = 15; i >= 0; --i) {
        text[static_cast<std::size_t>(i)] = kHexDigits[value & 0xF];
        value >>= 4;
    }
    return text;
}

// False for an empty block, so callers may read bytes[0] once this has answered true.
bool AllOneByte(std::span<const std::uint8_t> bytes) {
    return !bytes.empty() &&
           std::all_of(bytes.begin(), bytes.end(), [&](std::uint8_t b) { return b == bytes[0]; });
}

// 1024 bytes of 0xff give "fff.1024": the first "f" is the tag, the next two digits are the byte,
// and the length is decimal.
std::string FillText(std::uint8_t value, std::size_t length) {
    std::string text = "f";
    text += kHexDigits[value >> 4];
    text += kHexDigits[value & 0xF];
    text += '.';
    text += std::to_string(length);
    return text;
}

// "DIGEST.LENGTH" after the leading letter.
bool ParseDigestLength(std::string_view text, std::uint64_t& digest, std::uint64_t& length) {
    // The dot must sit right after the 16 hex digits, so the decimal length starts at index 17; an
    // empty length is refused by ParseUnsigned.
    const std::size_t dot = text.find('.');
    return dot == 16 && ParseUnsigned(text.substr(0, 16), digest, 16) &&
           ParseUnsigned(text.substr(17), length);
}

void AppendFields(std::string& line,
                  const std::vector<std::pair<std::string, std::string>>& fields) {
    for (const auto& [key, value] : fields) {
        // The space goes before each field, so an empty list adds nothing and the line never gets
        // the double or trailing space that ParseRecord refuses.
        line += ' ';
        line += key;
        line += '=';
        line += value;
    }
}

// The pointer aims into `fields`, so it holds only while that vector is unchanged. Later values
// under a repeated key are reached by walking the vector itself.
const std::string* FindField(const std::vector<std::pair<std::string, std::string>>& fields,
                             std::string_view key) {
    for (const auto& [k, v] : fields) {
        if (k == key) {
            return &v;
        }
    }
    return nullptr;
}

}  // namespace

const std::string* RkTraceRecord::Result(std::string_view key) const {
    return FindField(results, key);
}

const std::string* RkTraceRecord::Arg(std::string_view key) const {
    return FindField(args, key);
}

std::uint64_t TraceDigest(std::span<const std::uint8_t> bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const std::uint8_t b : bytes) {
        // FNV-1a mixes the byte in before multiplying; swapping the two steps would change every
        // digest and break comparison with existing traces. The product wraps modulo 2^64.
        hash ^= b;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

std::string EscapeValue(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (IsPlain(c)) {
            out += c;
        } else {
            // Without the unsigned cast a byte above 0x7f could be negative and index outside the
            // digit table. A space becomes "%20", and "%" itself becomes "%25", so unescaping is
            // unambiguous.
            const auto b = static_cast<unsigned char>(c);
            out += '%';
            out += kHexDigits[b >> 4];
            out += kHexDigits[b & 0xF];
        }
    }
    return out;
}

bool UnescapeValue(std::string_view value, std::string& text) {
    text.clear();
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '%') {
            text += value[i];
            continue;
        }
        // Both digits must exist: "%41" passes with 2 < 3, while "%4" stops here with 2 >= 2.
        if (i + 2 >= value.size()) {
            return false;
        }
        const int high = HexValue(value[i + 1]);
        const int low = HexValue(value[i + 2]);
        if (high < 0 || low < 0) {
            return false;
        }
        text += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return true;
}

// Nothing is escaped here: the operation, keys and values must already be in their written form. A
// record without fields still gets its "|", which gives the five words ParseRecord asks for as a
// minimum.
std::string FormatRecord(const RkTraceRecord& record) {
    std::string line = std::to_string(record.seq) + ' ' + std::to_string(record.timeMs) + ' ' +
                       std::to_string(record.durationMs) + ' ' + record.op;
    AppendFields(line, record.args);
    line += " |";
    AppendFields(line, record.results);
    return line;
}

bool ParseRecord(std::string_view line, RkTraceRecord& record, std::string& error) {
    record = RkTraceRecord{};
    if (line.size() > kTraceMaxLine) {
        error = "line longer than the format allows";
        return false;
    }
    std::vector<std::string_view> words;
    std::size_t pos = 0;
    while (pos < line.size()) {
        // find gives npos, the largest size_t, when no space is left, so the min turns that into
        // the end of the line.
        const std::size_t end = std::min(line.find(' ', pos), line.size());
        if (end == pos) {
            error = "two spaces in a row";
            return false;
        }
        words.push_back(line.substr(pos, end - pos));
        // The 5 are the number, time, duration, operation and "|". Checking inside the loop stops
        // an overlong line before its word list grows further.
        if (words.size() > kTraceMaxFields + 5) {
            error = "too many fields";
            return false;
        }
        pos = end + 1;
        // The loop would end here without ever seeing the empty word after the last space, so that
        // case needs its own check.
        if (end + 1 == line.size()) {
            error = "space at the end of the line";
            return false;
        }
    }
    if (words.size() < 5) {
        error = "a record needs its number, time, duration, operation and \"|\"";
        return false;
    }
    if (!ParseUnsigned(words[0], record.seq) || !ParseUnsigned(words[1], record.timeMs) ||
        !ParseUnsigned(words[2], record.durationMs)) {
        error = "bad number, time or duration";
        return false;
    }
    record.op = std::string(words[3]);
    if (record.op.empty() || record.op == "|" ||
        !std::all_of(record.op.begin(), record.op.end(), IsPlain)) {
        error = "bad operation name";
        return false;
    }
    bool results = false;
    for (std::size_t i = 4; i < words.size(); ++i) {
        const std::string_view word = words[i];
        if (word == "|") {
            if (results) {
                error = "a second \"|\"";
                return false;
            }
            results = true;
            continue;
        }
        // Splits at the first "="; a second one lands in the value and is refused by the character
        // check below. An empty key is an error, an empty value is not.
        const std::size_t eq = word.find('=');
        if (eq == 0 || eq == std::string_view::npos) {
            error = "a field without KEY=VALUE";
            return false;
        }
        const std::string_view key = word.substr(0, eq);
        const std::string_view value = word.substr(eq + 1);
        // Values may also hold "%" from escapes and "," from piece lists. Only the characters are
        // checked here; a broken escape such as "%zz" gets through and fails later in
        // UnescapeValue.
        if (!std::all_of(key.begin(), key.end(), IsPlain) ||
            !std::all_of(value.begin(), value.end(),
                         [](char c) { return IsPlain(c) || c == '%' || c == ',' || c == ':'; })) {
            error = "a character the format escapes";
            return false;
        }
        (results ? record.results : record.args).emplace_back(key, value);
    }
    if (!results) {
        error = "no \"|\" between arguments and results";
        return false;
    }
    return true;
}

bool ParseTrace(std::string_view text, std::vector<RkTraceRecord>& records, std::string& error) {
    records.clear();
    if (text.size() > kTraceMaxFile) {
        error = "file larger than a trace may be";
        return false;
    }
    std::size_t pos = 0;
    std::size_t lineNumber = 0;
    bool header = false;
    while (pos < text.size()) {
        // The last line may lack its newline. A carriage return is not stripped, so a text with
        // CRLF line ends already fails at the header.
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        ++lineNumber;
        const std::string where = "line " + std::to_string(lineNumber) + ": ";
        if (!header) {
            const std::string expected =
                std::string(kTraceMagic) + ' ' + std::to_string(kTraceVersion);
            if (line != expected) {
                error = where + "not a trace of version " + std::to_string(kTraceVersion);
                return false;
            }
            header = true;
            continue;
        }
        // Skipped lines still count in lineNumber, so error messages match what an editor shows,
        // but they take no record number.
        if (line.empty() || line[0] == '#') {
            continue;
        }
        RkTraceRecord record;
        std::string why;
        if (!ParseRecord(line, record, why)) {
            error = where + why;
            return false;
        }
        // Numbers must run 1, 2, 3 without gaps or repeats, so record N sits at index N - 1 and a
        // lost line is noticed.
        if (record.seq != records.size() + 1) {
            error = where + "record " + std::to_string(record.seq) + " out of order";
            return false;
        }
        records.push_back(std::move(record));
    }
    if (!header) {
        error = "empty file, not a trace";
        return false;
    }
    return true;
}

std::string EncodeSentData(std::span<const std::uint8_t> bytes, bool whole) {
    // Tested before `whole`, so a block of one repeated value is a fill even when whole data is
    // asked for. A single byte stays hex: 0x41 gives "x41", while two of them give "f41.2". An
    // empty block gives "x".
    if (AllOneByte(bytes) && bytes.size() > 1) {
        return FillText(bytes[0], bytes.size());
    }
    if (whole || bytes.size() <= kTraceSmallData) {
        return "x" + HexBytes(bytes);
    }
    return "d" + HexU64(TraceDigest(bytes)) + "." + std::to_string(bytes.size());
}

void CRkPieceCache::Add(std::span<const std::uint8_t> bytes) {
    std::uint64_t previous = 0;
    bool first = true;
    for (std::size_t at = 0; at < bytes.size(); at += kTracePiece) {
        const auto piece = bytes.subspan(at, std::min(kTracePiece, bytes.size() - at));
        const std::uint64_t digest = TraceDigest(piece);
        // Links the previous piece to this one before this one's own link is reset below. With two
        // equal pieces in a row the digest is first linked to itself, then ends as 0.
        if (!first) {
            m_next[previous] = digest;
        }
        // Counts as the end of its block until the next turn links a follower. This also drops an
        // older link: after block A B, a block of A alone makes Next(A) 0 again.
        m_next[digest] = 0;
        if (m_keepBytes && !m_bytes.contains(digest)) {
            m_bytes.emplace(digest, std::vector<std::uint8_t>(piece.begin(), piece.end()));
        }
        previous = digest;
        first = false;
    }
}

std::uint64_t CRkPieceCache::Next(std::uint64_t digest) const {
    const auto it = m_next.find(digest);
    return it == m_next.end() ? 0 : it->second;
}

const std::vector<std::uint8_t>* CRkPieceCache::Find(std::uint64_t digest) const {
    const auto it = m_bytes.find(digest);
    return it == m_bytes.end() ? nullptr : &it->second;
}

// Goes through the block piece by piece, merging neighbours into a pending fill or a pending
// reference run; at most one of the two is open at a time. Two pieces of zeros and one known piece
// give "f00.1024,r" + digest + ".1". Only the last piece can be shorter than 512 bytes.
std::string EncodeReturnedData(std::span<const std::uint8_t> bytes, CRkPieceCache& cache) {
    std::vector<std::string> parts;
    std::size_t fillLength = 0;
    std::uint8_t fillValue = 0;
    std::uint64_t runFirst = 0;
    std::uint64_t runLast = 0;
    std::size_t runCount = 0;
    auto flush = [&] {
        if (fillLength > 0) {
            parts.push_back(FillText(fillValue, fillLength));
            fillLength = 0;
        }
        if (runCount > 0) {
            parts.push_back("r" + HexU64(runFirst) + "." + std::to_string(runCount));
            runCount = 0;
        }
    };
    for (std::size_t at = 0; at < bytes.size(); at += kTracePiece) {
        const auto piece = bytes.subspan(at, std::min(kTracePiece, bytes.size() - at));
        if (AllOneByte(piece)) {
            if (runCount > 0 || (fillLength > 0 && fillValue != piece[0])) {
                flush();
            }
            fillValue = piece[0];
            fillLength += piece.size();
            continue;
        }
        const std::uint64_t digest = TraceDigest(piece);
        if (cache.Has(digest)) {
            // A run grows only along the cache's links, because the decoder has nothing else to
            // follow. If the cache last saw A B C, then A B C becomes one run of 3, while A C
            // becomes two runs of 1.
            if (runCount > 0 && cache.Next(runLast) == digest) {
                ++runCount;
                runLast = digest;
                continue;
            }
            flush();
            runFirst = runLast = digest;
            runCount = 1;
            continue;
        }
        flush();
        parts.push_back("x" + HexBytes(piece));
    }
    flush();
    // Joins the cache only after encoding, so references point to earlier blocks and not into this
    // one. DecodeReturnedData adds at the same point, which keeps the links equal on both sides.
    cache.Add(bytes);
    // Only an empty block gets here; "x" stands for it because the decoder refuses an empty piece.
    if (parts.empty()) {
        return "x";
    }
    std::string text = parts[0];
    for (std::size_t i = 1; i < parts.size(); ++i) {
        text += ',';
        text += parts[i];
    }
    return text;
}

// Rebuilds the block in `bytes`, resolving references against the cache as it stood before this
// block, so the cache must be one that keeps bytes. A failure returns before the cache is touched,
// but `bytes` may then hold the pieces decoded so far.
bool DecodeReturnedData(std::string_view text, CRkPieceCache& cache, std::size_t maxBytes,
                        std::vector<std::uint8_t>& bytes, std::string& error) {
    bytes.clear();
    auto room = [&](std::uint64_t more) {
        // Cannot wrap, since `bytes` never grows past maxBytes. Comparing against the remaining
        // room, not a sum, also handles a huge length: with 512 asked for and 500 filled, anything
        // above 12 is refused before the insert.
        if (more > maxBytes - bytes.size()) {
            error = "more data than was asked for";
            return false;
        }
        return true;
    };
    std::size_t pos = 0;
    // With <= the loop also visits the empty part of an empty text or after a trailing comma, so
    // both are errors; after the last part pos is size + 1 and the loop ends.
    while (pos <= text.size()) {
        std::size_t end = text.find(',', pos);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view part = text.substr(pos, end - pos);
        pos = end + 1;
        if (part.empty()) {
            error = "empty piece";
            return false;
        }
        const std::string_view rest = part.substr(1);
        std::uint64_t length = 0;
        if (part[0] == 'x') {
            std::vector<std::uint8_t> piece;
            if (!ParseHex(rest, piece)) {
                error = "bad hex piece";
                return false;
            }
            if (!room(piece.size())) {
                return false;
            }
            bytes.insert(bytes.end(), piece.begin(), piece.end());
        } else if (part[0] == 'f') {
            std::uint64_t value = 0;
            // Two hex digits, a dot and at least one length digit make the minimum of 4, as in
            // "00.5".
            if (rest.size() < 4 || rest[2] != '.' || !ParseUnsigned(rest.substr(0, 2), value, 16) ||
                !ParseUnsigned(rest.substr(3), length)) {
                error = "bad fill piece";
                return false;
            }
            if (!room(length)) {
                return false;
            }
            bytes.insert(bytes.end(), static_cast<std::size_t>(length),
                         static_cast<std::uint8_t>(value));
        } else if (part[0] == 'r') {
            std::uint64_t digest = 0;
            std::uint64_t count = 0;
            if (!ParseDigestLength(rest, digest, count) || count == 0) {
                error = "bad reference piece";
                return false;
            }
            for (std::uint64_t k = 0; k < count; ++k) {
                const std::vector<std::uint8_t>* piece = cache.Find(digest);
                if (piece == nullptr) {
                    error = "a reference to data not seen before";
                    return false;
                }
                if (!room(piece->size())) {
                    return false;
                }
                bytes.insert(bytes.end(), piece->begin(), piece->end());
                digest = cache.Next(digest);
                // The link may be 0 after the last piece, where no follower is needed. After a
                // block A B C, a run of 2 from B is fine, but a run of 3 fails here.
                if (k + 1 < count && digest == 0) {
                    error = "a reference past the data it follows";
                    return false;
                }
            }
        } else {
            error = "unknown piece";
            return false;
        }
    }
    cache.Add(bytes);
    return true;
}

std::string HexBytes(std::span<const std::uint8_t> bytes) {
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        text += kHexDigits[b >> 4];
        text += kHexDigits[b & 0xF];
    }
    return text;
}

// An empty text is valid and gives no bytes, which is how a lone "x" decodes to an empty block.
bool ParseHex(std::string_view hex, std::vector<std::uint8_t>& bytes) {
    bytes.clear();
    if (hex.size() % 2 != 0) {
        return false;
    }
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = HexValue(hex[i]);
        const int low = HexValue(hex[i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return true;
}

bool ParseUnsigned(std::string_view text, std::uint64_t& value, int base) {
    // The largest 64-bit value has 20 decimal digits; a longer text is refused even if it only has
    // leading zeros.
    if (text.empty() || text.size() > 20) {
        return false;
    }
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // The whole text must be used up, so "12a" fails although from_chars has by then stored 12 in
    // `value`. Signs, spaces and values beyond 64 bits fail too.
    return ec == std::errc{} && end == text.data() + text.size();
}

}  // namespace rk::trace
