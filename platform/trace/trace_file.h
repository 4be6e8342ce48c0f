// The trace file: every exchange between the program and the machine at the host seam, one
// record a line, so that a run on a real player can be looked at, and played back as a host.
//
//   rktrace 1
//   # free text
//   SEQ TIME DURATION OP ARG=VALUE ... | RESULT=VALUE ...
//
// - The first line names the format and its version; a reader refuses any other version.
// - SEQ counts records from 1; TIME is the host clock in ms since the first record began,
//   DURATION the ms the exchange took on that clock. An exchange's arguments come before the
//   lone "|", its results after it. A device-change event has results only.
// - Values are texts with every byte outside [A-Za-z0-9._/-] written as %XX, so a value holds no
//   space, "|" or "=" of its own. A key may repeat (one "e=" per folder entry).
// - Byte blocks: data the program sends is written whole up to 64 bytes ("x" + hex), else as
//   "d" + FNV-1a 64 digest + "." + length (whole on request); a block of one byte value is
//   "f" + byte + "." + length. Data that comes back is kept whole so that it can be played back:
//   the block cut into 512-byte pieces and written as a list joined by ",": fills ("f" + byte +
//   "." + length), references to pieces seen before in either direction ("r" + digest + "." +
//   N: N pieces in the order they followed each other when the first was last seen, mostly the
//   read-back of what was written) and the remaining bytes ("x" + hex).
// - Bounds: a line holds at most 16 MiB, a record 65536 fields, a file 1 GiB; a value's length
//   fields are checked against these before anything is allocated.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace rk::trace {

inline constexpr std::string_view kTraceMagic = "rktrace";
inline constexpr std::uint32_t kTraceVersion = 1;
inline constexpr std::size_t kTraceMaxLine = 16U << 20;
inline constexpr std::size_t kTraceMaxFields = 65536;
inline constexpr std::uint64_t kTraceMaxFile = 1ULL << 30;
// Data the program sends is written whole up to this many bytes.
inline constexpr std::size_t kTraceSmallData = 64;
// Returned data is cut into pieces of this size for references.
inline constexpr std::size_t kTracePiece = 512;

struct RkTraceRecord {
    std::uint64_t seq = 0;
    std::uint64_t timeMs = 0;
    std::uint64_t durationMs = 0;
    std::string op;
    std::vector<std::pair<std::string, std::string>> args;
    std::vector<std::pair<std::string, std::string>> results;

    // The first value under `key`, or null.
    const std::string* Result(std::string_view key) const;
    const std::string* Arg(std::string_view key) const;
};

std::uint64_t TraceDigest(std::span<const std::uint8_t> bytes);

std::string EscapeValue(std::string_view text);
// False for a malformed escape.
bool UnescapeValue(std::string_view value, std::string& text);

// One record as its line (no newline).
std::string FormatRecord(const RkTraceRecord& record);
// False with `error` set for a malformed line.
bool ParseRecord(std::string_view line, RkTraceRecord& record, std::string& error);

// A whole trace file's text: its records in order, or false with `error` naming the line.
bool ParseTrace(std::string_view text, std::vector<RkTraceRecord>& records, std::string& error);

// Data the program sends: whole when small or when `whole`, else its digest and length. The
// same bytes always give the same text, so two runs compare by text.
std::string EncodeSentData(std::span<const std::uint8_t> bytes, bool whole);

// The pieces seen so far, for references, each linked to the piece that followed it in its
// block. The recorder keeps only their digests; the player keeps their bytes too (the data the
// run moved, each distinct piece once).
class CRkPieceCache {
public:
    explicit CRkPieceCache(bool keepBytes = false) : m_keepBytes(keepBytes) {}
    // Remembers every piece of `bytes` and which piece follows which.
    void Add(std::span<const std::uint8_t> bytes);
    bool Has(std::uint64_t digest) const { return m_next.contains(digest); }
    // The digest of the piece that followed `digest` when it was last seen; 0 when none did.
    std::uint64_t Next(std::uint64_t digest) const;
    const std::vector<std::uint8_t>* Find(std::uint64_t digest) const;

private:
    bool m_keepBytes;
    std::unordered_map<std::uint64_t, std::uint64_t> m_next;  // 0: the last of its block
    std::unordered_map<std::uint64_t, std::vector<std::uint8_t>> m_bytes;
};

// Data that comes back, as pieces (see above), then the whole block joins `cache`.
std::string EncodeReturnedData(std::span<const std::uint8_t> bytes, CRkPieceCache& cache);
// The bytes of such a text, then the whole block joins `cache`; false with `error` set for a
// malformed text, an unknown reference or more than `maxBytes`.
bool DecodeReturnedData(std::string_view text, CRkPieceCache& cache, std::size_t maxBytes,
                        std::vector<std::uint8_t>& bytes, std::string& error);

std::string HexBytes(std::span<const std::uint8_t> bytes);
bool ParseHex(std::string_view hex, std::vector<std::uint8_t>& bytes);
bool ParseUnsigned(std::string_view text, std::uint64_t& value, int base = 10);

}  // namespace rk::trace
