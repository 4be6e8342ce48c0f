/*
 * Keeps a drive's bytes in one host file and a sorted list of erased block ranges in memory,
 * mirrored in a text map beside the file. Opening builds the list from a fresh drive, a saved map
 * or the file's holes. Read uses the list to choose between file bytes and 0xFF. Write stores the
 * data first, then takes its blocks off the list and appends a record if the list changed.
 * WriteMap saves the list as it stands, so m_path, m_size and m_erased must be set before it runs.
 */
#include "sim/sector_file.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <string_view>

namespace rksim {
namespace {

// Compared byte for byte on loading. The 4096 repeats kBlock, so changing one means changing the
// other.
constexpr std::string_view kMapHeader = "rksim erased map 1\nblock 4096\n";
// Checked before the map's text is allocated, so an oversized file cannot claim memory.
constexpr std::uint64_t kMaxMapBytes = 64ULL << 20;
// Records kept after the ranges before the map is written anew.
constexpr std::uint64_t kMaxRecords = 4096;

// Built once, on first use; Write copies from it to fill blocks that it covers only in part.
const std::array<std::uint8_t, SectorFile::kBlock>& ErasedBlock() {
    static const std::array<std::uint8_t, SectorFile::kBlock> erased = [] {
        std::array<std::uint8_t, SectorFile::kBlock> block{};
        block.fill(0xFF);
        return block;
    }();
    return erased;
}

// Skips spaces, reads decimal digits and moves `rest` past them. An empty field, a sign or a
// number too large for 64 bits gives false.
bool ParseNumber(std::string_view& rest, std::uint64_t& value) {
    while (!rest.empty() && rest.front() == ' ') {
        rest.remove_prefix(1);
    }
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    if (ec != std::errc() || end == rest.data()) {
        return false;
    }
    rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
    return true;
}

}  // namespace

SectorFile::~SectorFile() {
    Close();
}

bool SectorFile::Open(const std::string& path, std::uint64_t sizeBytes, bool create,
                      std::string& error) {
    Close();
    if (!m_file.Open(path, create, error)) {
        return false;
    }
    m_path = path;
    std::uint64_t length = 0;
    if (!m_file.Length(length) || (length != sizeBytes && !m_file.Resize(sizeBytes))) {
        error = "cannot size sector file " + path;
        Close();
        return false;
    }
    // Only an empty file counts as new. With `create` set and data already present, the existing
    // map is loaded and the contents are kept.
    if (create && length == 0) {
        m_size = sizeBytes;
        m_erased.clear();
        AddErased(0, Blocks());
        if (!WriteMap(error)) {
            Close();
            return false;
        }
        return true;
    }
    if (!LoadMap(sizeBytes, error)) {
        Close();
        return false;
    }
    return true;
}

bool SectorFile::OpenFromHoles(const std::string& path, std::uint64_t sizeBytes,
                               std::string& error) {
    Close();
    if (!m_file.Open(path, false, error)) {
        return false;
    }
    m_path = path;
    std::uint64_t length = 0;
    if (!m_file.Length(length) || (length != sizeBytes && !m_file.Resize(sizeBytes))) {
        error = "cannot size sector file " + path;
        Close();
        return false;
    }
    // Blocks() is computed from m_size, so the size is set before any range is added.
    m_size = sizeBytes;
    m_erased.clear();
    for (std::uint64_t pos = 0; pos < m_size;) {
        std::uint64_t data = 0;
        std::uint64_t hole = 0;
        if (!m_file.NextData(pos, m_size, data) ||
            (data < m_size && !m_file.NextHole(data, m_size, hole))) {
            error = path +
                    " keeps its erased sectors as file holes (a player saved by an older "
                    "rksim), which this system cannot read; open the player once with "
                    "rksim on Linux to convert it";
            Close();
            return false;
        }
        // Whole blocks of the hole [pos, data); the drive's last block may end at its size.
        const std::uint64_t first = (pos + kBlock - 1) / kBlock;
        // At the drive's end, rounding down would lose a short last block: with size 10000 and a
        // hole from 8192, 10000 / 4096 is 2, but Blocks() gives 3 and block 2 is included.
        const std::uint64_t end = data == m_size ? Blocks() : data / kBlock;
        if (first < end) {
            AddErased(first, end);
        }
        // Stops when no data is left, or when the next hole lies no further on, which would keep
        // the loop from advancing.
        if (data >= m_size || hole <= data) {
            break;
        }
        pos = hole;
    }
    if (!WriteMap(error)) {
        Close();
        return false;
    }
    return true;
}

void SectorFile::Close() {
    // With no records the map on disk is already ranges alone. The rewrite comes before the resets
    // below because it needs the size and the list. Its failure is ignored, as Close has no way to
    // report it.
    if (m_file.IsOpen() && m_records > 0) {
        std::string ignored;
        WriteMap(ignored);
    }
    m_file.Close();
    m_map.Close();
    m_size = 0;
    m_mapEnd = 0;
    m_records = 0;
    m_erased.clear();
}

// Finds the first range ending after `block`; being sorted and disjoint, no other range can hold
// it. In [2, 5) block 4 is found, while block 5 is not, since `end` is exclusive.
bool SectorFile::IsErased(std::uint64_t block) const {
    const auto it = std::upper_bound(m_erased.begin(), m_erased.end(), block,
                                     [](std::uint64_t b, const Range& r) { return b < r.end; });
    return it != m_erased.end() && it->first <= block;
}

// Keeps the list sorted, disjoint and without touching neighbours. Adding [2, 5) to [0, 2) and [5,
// 8) absorbs both and leaves [0, 8). The search passes over ranges with `end` below `first`, so
// one ending exactly at `first` is merged too.
void SectorFile::AddErased(std::uint64_t first, std::uint64_t end) {
    // Ranges that touch or overlap [first, end) merge with it.
    auto from = std::lower_bound(m_erased.begin(), m_erased.end(), first,
                                 [](const Range& r, std::uint64_t b) { return r.end < b; });
    auto to = from;
    while (to != m_erased.end() && to->first <= end) {
        first = std::min(first, to->first);
        end = std::max(end, to->end);
        ++to;
    }
    from = m_erased.erase(from, to);
    m_erased.insert(from, Range{first, end});
}

// Cuts [first, end) out of the list and tells whether anything was there to cut, which is how
// Write knows if the map needs a record.
bool SectorFile::RemoveErased(std::uint64_t first, std::uint64_t end) {
    auto it = std::upper_bound(m_erased.begin(), m_erased.end(), first,
                               [](std::uint64_t b, const Range& r) { return b < r.end; });
    bool changed = false;
    while (it != m_erased.end() && it->first < end) {
        changed = true;
        const Range r = *it;
        // Removing [3, 5) from [0, 10) leaves [0, 3) and [5, 10). The insertion may invalidate
        // `it`, and no later range can overlap, so the work ends here.
        if (r.first < first && r.end > end) {  // a hole in the middle of the range
            it->end = first;
            m_erased.insert(it + 1, Range{end, r.end});
            return true;
        }
        if (r.first < first) {
            it->end = first;
            ++it;
        } else if (r.end > end) {
            it->first = end;
            ++it;
        } else {
            it = m_erased.erase(it);
        }
    }
    return changed;
}

// Replays the map from top to bottom: "erased" lines add ranges and "written" lines remove them,
// so their order matters. The result is then fitted to `sizeBytes`.
bool SectorFile::LoadMap(std::uint64_t sizeBytes, std::string& error) {
    const std::string mapPath = MapPath(m_path);
    const auto bad = [&](const std::string& what) {
        error = mapPath + ": " + what;
        return false;
    };
    if (!m_map.Open(mapPath, false, error)) {
        return bad("the erased map of the sector file is missing");
    }
    std::uint64_t length = 0;
    if (!m_map.Length(length) || length > kMaxMapBytes) {
        return bad("unreadable or larger than 64 MiB");
    }
    std::string text(static_cast<std::size_t>(length), '\0');
    if (!m_map.ReadAt(0, std::span(reinterpret_cast<std::uint8_t*>(text.data()), text.size()))) {
        return bad("unreadable");
    }
    std::string_view rest(text);
    if (rest.substr(0, kMapHeader.size()) != kMapHeader) {
        return bad("not an erased map of version 1");
    }
    rest.remove_prefix(kMapHeader.size());
    std::uint64_t mapSize = 0;
    if (rest.substr(0, 5) != "size ") {
        return bad("no drive size");
    }
    rest.remove_prefix(5);
    if (!ParseNumber(rest, mapSize) || rest.substr(0, 1) != "\n") {
        return bad("no drive size");
    }
    rest.remove_prefix(1);
    // The lines are checked against the size the map was written for; the requested size is
    // applied only after the replay.
    m_size = mapSize;
    const std::uint64_t blocks = Blocks();
    m_erased.clear();
    m_records = 0;
    std::uint64_t lines = 0;
    while (!rest.empty()) {
        const auto newline = rest.find('\n');
        if (newline == std::string_view::npos) {
            break;  // a record cut short as it was written: the write it names never answered
        }
        std::string_view line = rest.substr(0, newline);
        rest.remove_prefix(newline + 1);
        const bool erased = line.substr(0, 7) == "erased ";
        const bool written = line.substr(0, 8) == "written ";
        std::uint64_t first = 0;
        std::uint64_t end = 0;
        if (erased || written) {
            line.remove_prefix(erased ? 7 : 8);
        }
        if ((!erased && !written) || !ParseNumber(line, first) || !ParseNumber(line, end) ||
            !line.empty() || first >= end || end > blocks) {
            return bad("line " + std::to_string(lines + 4) + " is not a range of the drive");
        }
        if (erased) {
            AddErased(first, end);
        } else {
            RemoveErased(first, end);
            ++m_records;
        }
        ++lines;
    }
    // Leaves out an unfinished last line, so the end falls just after the last complete one.
    m_mapEnd = length - rest.size();
    // The drive's new size: blocks it grew by are erased, blocks it lost are dropped.
    m_size = sizeBytes;
    if (Blocks() < blocks) {
        RemoveErased(Blocks(), blocks);
    } else if (Blocks() > blocks) {
        AddErased(blocks, Blocks());
    }
    // A changed size, a long run of records or an unfinished tail is settled now by writing the
    // map as plain ranges.
    if (sizeBytes != mapSize || m_records > kMaxRecords || !rest.empty()) {
        return WriteMap(error);
    }
    return true;
}

// Writes the whole map to a temporary file and then puts it in place of the old one, so a failure
// while writing the text leaves the old map as it was.
bool SectorFile::WriteMap(std::string& error) {
    std::string text(kMapHeader);
    text += "size " + std::to_string(m_size) + "\n";
    for (const Range& r : m_erased) {
        text += "erased " + std::to_string(r.first) + " " + std::to_string(r.end) + "\n";
    }
    const std::string mapPath = MapPath(m_path);
    const std::string temp = mapPath + ".tmp";
    {
        // The inner scope destroys `out` before the temporary file is moved into place.
        HostFile out;
        const auto bytes =
            std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        // Resize(0) drops the text of a leftover temporary file, whose tail could otherwise remain
        // after a shorter map.
        if (!out.Open(temp, true, error) || !out.Resize(0) || !out.WriteAt(0, bytes)) {
            error = "cannot write " + temp;
            return false;
        }
    }
    m_map.Close();  // a file kept open cannot be replaced everywhere
    if (!ReplaceHostFile(temp, mapPath, error) || !m_map.Open(mapPath, false, error)) {
        return false;
    }
    m_mapEnd = text.size();
    m_records = 0;
    return true;
}

// Adds one line to the map's end, such as "written 3 5". The caller must have updated m_erased
// first, because a full map is rewritten from that list instead of getting the line.
bool SectorFile::AppendRecord(const char* word, std::uint64_t first, std::uint64_t end) {
    if (m_records >= kMaxRecords) {
        std::string ignored;
        return WriteMap(ignored);
    }
    // Made on the stack: a write allocates nothing for its record.
    std::array<char, 64> line{};
    const std::string_view head(word);
    std::copy(head.begin(), head.end(), line.begin());
    char* at = line.data() + head.size();
    // Holds back one byte for the newline. The longest "written" line has 7 letters, two spaces,
    // two 20-digit numbers and a newline, 50 bytes in all.
    char* const stop = line.data() + line.size() - 1;
    for (const std::uint64_t value : {first, end}) {
        *at++ = ' ';
        const auto result = std::to_chars(at, stop, value);
        if (result.ec != std::errc() || result.ptr >= stop) {
            return false;
        }
        at = result.ptr;
    }
    *at++ = '\n';
    const auto length = static_cast<std::size_t>(at - line.data());
    if (!m_map.WriteAt(m_mapEnd,
                       std::span(reinterpret_cast<const std::uint8_t*>(line.data()), length))) {
        return false;
    }
    // Moves on only after a successful write, so a failed record's place is used again by the next
    // one.
    m_mapEnd += length;
    ++m_records;
    return true;
}

// Erased ranges become 0xFF without touching the file; only the data between them is read.
bool SectorFile::Read(std::uint64_t offset, std::span<std::uint8_t> out) const {
    // Comparing with m_size - offset avoids the overflow that offset + size could have; the test
    // before it keeps the subtraction from wrapping.
    if (!m_file.IsOpen() || offset > m_size || out.size() > m_size - offset) {
        return false;
    }
    if (out.empty()) {
        return true;
    }
    const std::uint64_t end = offset + out.size();
    // Starts at the first erased range ending after the block of `offset`, which may already
    // contain it.
    auto it = std::upper_bound(m_erased.begin(), m_erased.end(), offset / kBlock,
                               [](std::uint64_t b, const Range& r) { return b < r.end; });
    std::uint64_t pos = offset;
    while (pos < end) {
        // The clamp gives `pos` when the read begins inside an erased range, so nothing is read
        // from the file. With block 1 erased, 5000 bytes from 4000 become 96 read, 4096 filled and
        // 808 read.
        const std::uint64_t erasedFrom =
            it == m_erased.end() ? end : std::clamp(it->first * kBlock, pos, end);
        if (erasedFrom > pos &&
            !m_file.ReadAt(pos, out.subspan(static_cast<std::size_t>(pos - offset),
                                            static_cast<std::size_t>(erasedFrom - pos)))) {
            return false;
        }
        pos = erasedFrom;
        if (it == m_erased.end() || pos >= end) {
            break;
        }
        const std::uint64_t erasedTo = std::min(end, it->end * kBlock);
        std::memset(out.data() + (pos - offset), 0xFF, static_cast<std::size_t>(erasedTo - pos));
        pos = erasedTo;
        ++it;
    }
    return true;
}

bool SectorFile::Write(std::uint64_t offset, std::span<const std::uint8_t> data) {
    if (!m_file.IsOpen() || offset > m_size || data.size() > m_size - offset) {
        return false;
    }
    if (data.empty()) {
        return true;
    }
    // A block partly covered that is still erased becomes erased bytes first, so the rest of it
    // keeps reading 0xFF.
    const std::uint64_t firstBlock = offset / kBlock;
    // One past the last block touched: 100 bytes at 4000 end at 4099, so blocks 0 and 1 are
    // touched and endBlock is 2.
    const std::uint64_t endBlock = (offset + data.size() - 1) / kBlock + 1;
    // Only the first and last blocks can be partly covered. When they are the same block it may be
    // filled twice, which does no harm because the data is written afterwards.
    for (const std::uint64_t block : {firstBlock, endBlock - 1}) {
        const std::uint64_t at = block * kBlock;
        const bool covered = at >= offset && at + kBlock <= offset + data.size();
        if (!covered && IsErased(block)) {
            // Keeps the fill of a short last block from growing the file past the drive's size.
            const std::uint64_t length = std::min<std::uint64_t>(kBlock, m_size - at);
            if (!m_file.WriteAt(at,
                                std::span(ErasedBlock()).first(static_cast<std::size_t>(length)))) {
                return false;
            }
        }
    }
    // The data goes in before the list changes, so if this fails the blocks still count as erased
    // and read 0xFF.
    if (!m_file.WriteAt(offset, data)) {
        return false;
    }
    // Writing again to blocks already off the list changes nothing there and costs no record.
    if (RemoveErased(firstBlock, endBlock)) {
        return AppendRecord("written", firstBlock, endBlock);
    }
    return true;
}

bool SectorFile::EraseAll() {
    if (!m_file.IsOpen()) {
        return false;
    }
    // Cut to nothing and grown again: zeros, and no space taken where the system has holes.
    if (!m_file.Resize(0) || !m_file.Resize(m_size)) {
        return false;
    }
    m_erased.clear();
    // A drive of size zero has no blocks, and adding [0, 0) would put an empty range in the list.
    if (m_size > 0) {
        AddErased(0, Blocks());
    }
    std::string ignored;
    return WriteMap(ignored);
}

}  // namespace rksim
