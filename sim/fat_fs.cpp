/*
 * Reads and changes a FAT12, FAT16 or FAT32 volume inside a larger run of bytes. Mount comes
 * first: it derives the geometry from the boot sector and loads the first FAT copy into memory.
 * Chain, Allocate and Free follow and change that copy through Next and SetNext, and Flush writes
 * the changed part to each FAT on the volume. Folders are likewise loaded whole, listed by Items
 * and extended by AddEntry in memory. After AddEntry, StoreDirectory must write the folder, and
 * Flush any cluster it gained.
 */
#include "sim/fat_fs.h"

#include <algorithm>
#include <cerrno>

namespace rksim::fat {
namespace {

// Mount holds a whole FAT in memory, so a boot sector claiming a larger one is refused before
// anything is allocated.
constexpr std::uint64_t kMaxFatBytes = 64ULL << 20;
constexpr std::size_t kMaxDirectoryEntries = 65536;  // what FAT allows a folder
constexpr std::size_t kLongNameChars = 13;
// The 13 UTF-16 units of a long-name entry lie in three runs of 5, 6 and 2, around the attribute,
// checksum and cluster fields: unit 4 is at byte 9, unit 5 at byte 14.
constexpr std::size_t kLongNameOffsets[kLongNameChars] = {1,  3,  5,  7,  9,  14, 16,
                                                          18, 20, 22, 24, 28, 30};

}  // namespace

// Stores the low `width` bytes of the value, lowest first, and drops higher bits: 0x1234 with
// width 2 becomes 34 12.
void Put(std::span<std::uint8_t> b, std::size_t at, std::uint64_t v, unsigned width) {
    for (unsigned i = 0; i < width; ++i) {
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

std::uint32_t Get(std::span<const std::uint8_t> b, std::size_t at, unsigned width) {
    std::uint32_t v = 0;
    for (unsigned i = width; i-- > 0;) {
        v = (v << 8) | b[at + i];
    }
    return v;
}

// Returns EINVAL for a volume it can't accept and EIO when the FAT can't be read. Members are
// filled in along the way, so after a failure they must not be used.
int Fs::Mount() {
    std::vector<std::uint8_t> boot(512);
    // The offset is compared before it is subtracted, as the unsigned difference would wrap for an
    // offset past the end.
    if (m_offset > m_bytes.Size() || m_bytes.Size() - m_offset < boot.size() ||
        !m_bytes.Read(m_offset, boot) || boot[510] != 0x55 || boot[511] != 0xAA) {
        return EINVAL;
    }
    m_bytesPerSector = Get(boot, 11, 2);
    m_sectorsPerCluster = boot[13];
    m_reserved = Get(boot, 14, 2);
    m_fats = boot[16];
    m_rootEntries = Get(boot, 17, 2);
    std::uint64_t totalSectors = Get(boot, 19, 2);
    if (totalSectors == 0) {
        totalSectors = Get(boot, 32, 4);
    }
    m_fatSectors = Get(boot, 22, 2);
    // FAT32 leaves the 16-bit FAT size at zero and keeps the real one in a 32-bit field.
    const bool fat32 = m_fatSectors == 0;
    if (fat32) {
        m_fatSectors = Get(boot, 36, 4);
    }
    const std::uint32_t b = m_bytesPerSector;
    const std::uint32_t spc = m_sectorsPerCluster;
    // These checks guard the divisions below by sector and cluster size; x & (x - 1) is zero only
    // for a power of two or zero.
    if (b < 512 || b > 4096 || (b & (b - 1)) != 0 || spc == 0 || (spc & (spc - 1)) != 0 ||
        m_fats == 0 || m_fats > 4 || m_fatSectors == 0 || m_reserved == 0) {
        return EINVAL;
    }
    m_rootSector = m_reserved + std::uint64_t{m_fats} * m_fatSectors;
    // Rounded up to whole sectors: 512 entries of 32 bytes fill 32 sectors of 512 bytes.
    m_rootSectors = fat32 ? 0 : (std::uint64_t{m_rootEntries} * kEntry + b - 1) / b;
    m_dataSector = m_rootSector + m_rootSectors;
    if (m_dataSector >= totalSectors) {
        return EINVAL;
    }
    m_clusters = (totalSectors - m_dataSector) / spc;
    // The width follows from the cluster count of the volume's size, so it is chosen before a
    // short table lowers that count.
    m_bits = fat32 ? 32 : (m_clusters < 4085 ? 12 : 16);
    const std::uint64_t fatBytes = std::uint64_t{m_fatSectors} * b;
    if (fatBytes > kMaxFatBytes ||
        m_offset + (std::uint64_t{m_reserved} + m_fatSectors) * b > m_bytes.Size()) {
        return EINVAL;
    }
    // A table shorter than the clusters describes only the clusters it has entries for.
    m_clusters = std::min<std::uint64_t>(m_clusters, fatBytes * 8 / m_bits - 2);
    const std::size_t labelAt = fat32 ? 71 : 43;
    m_label.assign(boot.begin() + static_cast<std::ptrdiff_t>(labelAt),
                   boot.begin() + static_cast<std::ptrdiff_t>(labelAt + 11));
    m_label.erase(
        m_label.find_last_not_of(' ') == std::string::npos ? 0 : m_label.find_last_not_of(' ') + 1);
    m_label.erase(0, std::min(m_label.size(), m_label.find_first_not_of(' ')));
    if (fat32) {
        m_rootCluster = Get(boot, 44, 4);
        m_fsInfoSector = Get(boot, 48, 2);
        if (m_rootCluster < 2 || m_rootCluster >= m_clusters + 2) {
            return EINVAL;
        }
    }
    m_fat.assign(static_cast<std::size_t>(fatBytes), 0);
    if (!m_bytes.Read(m_offset + std::uint64_t{m_reserved} * b, m_fat)) {
        return EIO;
    }
    m_dirtyFrom = m_dirtyTo = 0;
    return 0;
}

// The cluster must be below m_clusters + 2, the bound Mount fits to the table's length. FAT12
// packs two entries into three bytes: cluster 2 is the low 12 bits of the pair at byte 3, cluster
// 3 the high 12 bits of the pair at byte 4.
std::uint32_t Fs::Next(std::uint32_t cluster) const {
    switch (m_bits) {
        case 12: {
            const std::size_t at = cluster + cluster / 2;
            const std::uint32_t v = Get(m_fat, at, 2);
            return (cluster & 1) ? v >> 4 : v & 0xFFF;
        }
        case 16:
            return Get(m_fat, std::size_t{cluster} * 2, 2);
        default:
            return Get(m_fat, std::size_t{cluster} * 4, 4) & 0x0FFFFFFF;
    }
}

// Changes only the table in memory. A FAT12 write keeps the four bits belonging to the
// neighbouring entry, and a FAT32 write keeps the top four bits, which are not part of the cluster
// number.
void Fs::SetNext(std::uint32_t cluster, std::uint32_t value) {
    std::size_t at = 0;
    std::size_t width = 0;
    switch (m_bits) {
        case 12: {
            at = cluster + cluster / 2;
            width = 2;
            std::uint32_t v = Get(m_fat, at, 2);
            v = (cluster & 1) ? (v & 0x000F) | (value << 4) : (v & 0xF000) | (value & 0xFFF);
            Put(m_fat, at, v, 2);
            break;
        }
        case 16:
            at = std::size_t{cluster} * 2;
            width = 2;
            Put(m_fat, at, value, 2);
            break;
        default:
            at = std::size_t{cluster} * 4;
            width = 4;
            Put(m_fat, at, (Get(m_fat, at, 4) & 0xF0000000) | (value & 0x0FFFFFFF), 4);
            break;
    }
    // One range covers every change since the last flush, and equal ends mean there is none. Two
    // distant changes therefore also cause the bytes between them to be written.
    if (m_dirtyFrom == m_dirtyTo) {
        m_dirtyFrom = at;
        m_dirtyTo = at + width;
    } else {
        m_dirtyFrom = std::min(m_dirtyFrom, at);
        m_dirtyTo = std::max(m_dirtyTo, at + width);
    }
}

std::uint32_t Fs::EndOfChain() const {
    return m_bits == 12 ? 0xFFF : m_bits == 16 ? 0xFFFF : 0x0FFFFFFF;
}

std::uint64_t Fs::FreeClusters() const {
    std::uint64_t free = 0;
    for (std::uint64_t c = 2; c < m_clusters + 2; ++c) {
        free += Next(static_cast<std::uint32_t>(c)) == 0 ? 1 : 0;
    }
    return free;
}

// A first cluster of 0 is an empty file and gives an empty chain. On EIO the clusters gathered so
// far stay in `chain`.
int Fs::Chain(std::uint32_t first, std::vector<std::uint32_t>& chain) const {
    chain.clear();
    if (first == 0) {
        return 0;
    }
    const std::uint32_t endFrom = EndOfChain() - 7;  // FF8 and above end a chain
    for (std::uint32_t c = first;;) {
        // A chain can't be longer than the volume has clusters, so the size test ends a chain that
        // loops back on itself.
        if (c < 2 || c >= m_clusters + 2 || chain.size() >= m_clusters) {
            return EIO;
        }
        chain.push_back(c);
        const std::uint32_t next = Next(c);
        if (next >= endFrom) {
            return 0;
        }
        // Free (0), reserved (1) and bad (FF7) are never in the range of clusters: they fail.
        c = next;
    }
}

// Finds all the clusters before linking any, so ENOSPC leaves the table unchanged. `after` is the
// last cluster of a chain to extend, or 0 to start a new one. With 11 and 12 free, count 2 and
// after 5, the links become 5 to 11, 11 to 12, and 12 to the end mark.
int Fs::Allocate(std::size_t count, std::uint32_t after, std::vector<std::uint32_t>& got) {
    got.clear();
    if (count == 0) {
        return 0;
    }
    const std::uint64_t end = m_clusters + 2;
    // The search starts where the last allocation stopped and wraps round to 2, visiting each
    // cluster at most once. A hint just past the last cluster also falls back to 2.
    std::uint64_t c = m_hint >= 2 && m_hint < end ? m_hint : 2;
    for (std::uint64_t seen = 0; seen < m_clusters && got.size() < count; ++seen) {
        if (Next(static_cast<std::uint32_t>(c)) == 0) {
            got.push_back(static_cast<std::uint32_t>(c));
        }
        c = c + 1 < end ? c + 1 : 2;
    }
    if (got.size() < count) {
        got.clear();
        return ENOSPC;
    }
    std::uint32_t previous = after;
    for (const std::uint32_t cluster : got) {
        if (previous != 0) {
            SetNext(previous, cluster);
        }
        previous = cluster;
    }
    SetNext(previous, EndOfChain());
    m_hint = previous + 1;
    return 0;
}

// Takes the full list, as Chain gives it, because the links are lost as the entries are zeroed.
void Fs::Free(const std::vector<std::uint32_t>& chain) {
    for (const std::uint32_t c : chain) {
        SetNext(c, 0);
    }
}

int Fs::Flush() {
    if (m_dirtyFrom == m_dirtyTo) {
        return 0;
    }
    const std::size_t b = m_bytesPerSector;
    // Widened to whole sectors: with 512-byte sectors, changes in bytes 1022 to 1025 write bytes
    // 512 to 1535.
    const std::size_t from = m_dirtyFrom / b * b;
    const std::size_t to = std::min(m_fat.size(), (m_dirtyTo + b - 1) / b * b);
    const std::span<const std::uint8_t> part = std::span(m_fat).subspan(from, to - from);
    for (std::uint32_t k = 0; k < m_fats; ++k) {
        const std::uint64_t at =
            m_offset + (m_reserved + std::uint64_t{k} * m_fatSectors) * b + from;
        if (!m_bytes.Write(at, part)) {
            return EIO;
        }
    }
    // Cleared only once every copy is written, so a failed Flush can be repeated with the same
    // range.
    m_dirtyFrom = m_dirtyTo = 0;
    if (Fat32() && m_fsInfoSector != 0 && m_fsInfoSector < m_reserved) {
        std::vector<std::uint8_t> info(b);
        const std::uint64_t at = m_offset + std::uint64_t{m_fsInfoSector} * b;
        // FSInfo is touched only if both signatures match and its free count is known; 0xFFFFFFFF
        // marks an unknown count and is left so.
        if (m_bytes.Read(at, info) && Get(info, 0, 4) == 0x41615252 &&
            Get(info, 484, 4) == 0x61417272 && Get(info, 488, 4) != 0xFFFFFFFF) {
            Put(info, 488, FreeClusters(), 4);
            Put(info, 492, m_hint, 4);
            if (!m_bytes.Write(at, info)) {
                return EIO;
            }
        }
    }
    return 0;
}

// Data clusters are numbered from 2, and a smaller number would wrap. With data from sector 100
// and 4 sectors per cluster, cluster 5 starts at sector 112 of the volume.
std::uint64_t Fs::ClusterOffset(std::uint32_t cluster) const {
    return m_offset +
           (m_dataSector + std::uint64_t{cluster - 2} * m_sectorsPerCluster) * m_bytesPerSector;
}

bool Fs::ReadCluster(std::uint32_t cluster, std::span<std::uint8_t> out) const {
    return m_bytes.Read(ClusterOffset(cluster), out);
}

bool Fs::WriteCluster(std::uint32_t cluster, std::span<const std::uint8_t> data) {
    return m_bytes.Write(ClusterOffset(cluster), data);
}

// The FAT32 root is an ordinary cluster chain. Mount refuses a root cluster below 2, so
// LoadDirectory can't send the call back here.
int Fs::LoadRoot(Directory& dir) const {
    if (Fat32()) {
        return LoadDirectory(m_rootCluster, dir);
    }
    dir = Directory{};
    dir.fixedRoot = true;
    dir.bytes.assign(static_cast<std::size_t>(m_rootSectors * m_bytesPerSector), 0);
    return m_bytes.Read(m_offset + m_rootSector * m_bytesPerSector, dir.bytes) ? 0 : EIO;
}

int Fs::LoadDirectory(std::uint32_t firstCluster, Directory& dir) const {
    if (firstCluster == 0) {
        return LoadRoot(dir);  // ".." of a folder in the root
    }
    dir = Directory{};
    dir.firstCluster = firstCluster;
    if (const int error = Chain(firstCluster, dir.chain); error != 0) {
        return error;
    }
    const std::size_t clusterBytes = ClusterBytes();
    // Tested before the buffer is sized, so a damaged chain can't ask for more than 65536 entries
    // of 32 bytes, 2 MiB.
    if (dir.chain.size() * clusterBytes > kMaxDirectoryEntries * kEntry) {
        return EIO;
    }
    dir.bytes.assign(dir.chain.size() * clusterBytes, 0);
    for (std::size_t i = 0; i < dir.chain.size(); ++i) {
        if (!ReadCluster(dir.chain[i],
                         std::span(dir.bytes).subspan(i * clusterBytes, clusterBytes))) {
            return EIO;
        }
    }
    return 0;
}

int Fs::StoreDirectory(const Directory& dir) {
    if (dir.fixedRoot) {
        return m_bytes.Write(m_offset + m_rootSector * m_bytesPerSector, dir.bytes) ? 0 : EIO;
    }
    const std::size_t clusterBytes = ClusterBytes();
    for (std::size_t i = 0; i < dir.chain.size(); ++i) {
        if (!WriteCluster(dir.chain[i],
                          std::span(dir.bytes).subspan(i * clusterBytes, clusterBytes))) {
            return EIO;
        }
    }
    return 0;
}

// Long-name entries stand before their short entry, last piece first: a 20-character name has
// piece 2 (first byte 0x42), piece 1 (0x01), then the short entry. A run that is broken or out of
// order is dropped, and the file is listed under its short name.
std::vector<Item> Fs::Items(const Directory& dir) const {
    std::vector<Item> items;
    std::u16string longName;
    std::size_t longFirst = 0;
    std::uint8_t longSum = 0;
    std::size_t expected = 0;  // long-name entries still to come; 0 after a whole name
    bool longValid = false;
    const std::size_t count = dir.bytes.size() / kEntry;
    for (std::size_t i = 0; i < count; ++i) {
        const std::span<const std::uint8_t> e = std::span(dir.bytes).subspan(i * kEntry, kEntry);
        if (e[0] == 0x00) {
            break;
        }
        if (e[0] == 0xE5) {
            longValid = false;
            continue;
        }
        if ((e[11] & 0x3F) == kAttrLongName) {
            const std::size_t order = e[0] & 0x1F;
            if (e[0] & 0x40) {
                longValid = order >= 1 && order <= 20;
                expected = order;
                longFirst = i;
                longSum = e[13];
                longName.assign(order * kLongNameChars, u'\0');
            }
            if (!longValid || order != expected || e[13] != longSum) {
                longValid = false;
                continue;
            }
            for (std::size_t k = 0; k < kLongNameChars; ++k) {
                longName[(order - 1) * kLongNameChars + k] =
                    static_cast<char16_t>(Get(e, kLongNameOffsets[k], 2));
            }
            --expected;
            continue;
        }
        const bool hadLongName = longValid && expected == 0;
        longValid = false;
        if ((e[11] & kAttrVolume) != 0 || e[0] == '.') {
            continue;  // the volume label, "." and ".."
        }
        Item item;
        std::copy(e.begin(), e.begin() + 11, item.shortName.begin());
        item.attributes = e[11];
        item.cluster = Get(e, 26, 2) | (Fat32() ? Get(e, 20, 2) << 16 : 0);
        item.size = Get(e, 28, 4);
        item.index = i;
        item.first = i;
        // The checksum ties the long name to this short entry. A program that knows only short
        // names may have replaced the entry and left the old pieces in front of it.
        if (hadLongName && longSum == ShortNameChecksum(item.shortName)) {
            // A name that fills its last piece exactly has no terminator; the search then gives
            // npos and the whole text is taken.
            const auto end = longName.find(u'\0');
            if (const auto text = Utf8(std::u16string_view(longName).substr(0, end));
                text && !text->empty()) {
                item.name = *text;
                item.first = longFirst;
            }
        }
        if (item.name.empty()) {
            item.name = ShortNameText(item.shortName, e[12]);
        }
        items.push_back(std::move(item));
    }
    return items;
}

// Changes `dir` in memory only. If the folder has to grow, the new cluster is linked in the FAT at
// once, so a later failure can leave the folder longer without the entry.
int Fs::AddEntry(Directory& dir, const std::string& name, std::uint8_t attributes,
                 std::uint32_t cluster, std::uint32_t size, std::size_t& index) {
    const std::vector<Item> items = Items(dir);
    bool needsLong = false;
    const ShortName shortName = MakeShortName(
        name,
        [&](const ShortName& s) {
            return std::any_of(items.begin(), items.end(),
                               [&](const Item& item) { return item.shortName == s; });
        },
        needsLong);
    const auto wide = Utf16(name);
    if (!wide) {
        return EINVAL;
    }
    const std::size_t longEntries =
        needsLong ? (wide->size() + kLongNameChars - 1) / kLongNameChars : 0;
    const std::size_t slots = longEntries + 1;
    std::size_t at = 0;
    for (;;) {
        const std::size_t count = dir.bytes.size() / kEntry;
        std::size_t run = 0;
        bool atEnd = false;
        // Looks for enough adjacent free slots for the long pieces and the short entry. Deleted
        // slots (0xE5) count as free, and so does everything from the first 0x00 on, where the
        // listing ends.
        for (at = 0; at < count && run < slots; ++at) {
            const std::uint8_t first = dir.bytes[at * kEntry];
            atEnd = atEnd || first == 0x00;
            run = (atEnd || first == 0xE5) ? run + 1 : 0;
        }
        if (run == slots) {
            // The loop stops one past the run: three slots at 4, 5 and 6 leave `at` at 7, and this
            // returns it to 4.
            at -= slots;
            break;
        }
        if (dir.fixedRoot || count + ClusterBytes() / kEntry > kMaxDirectoryEntries) {
            return ENOSPC;
        }
        std::vector<std::uint32_t> grown;
        if (const int error = Allocate(1, dir.chain.back(), grown); error != 0) {
            return error;
        }
        dir.chain.push_back(grown[0]);
        // The zeros are needed because the new cluster may hold old data on the volume, which
        // would otherwise be listed as entries.
        dir.bytes.resize(dir.bytes.size() + ClusterBytes(), 0);
    }
    const std::uint8_t sum = ShortNameChecksum(shortName);
    for (std::size_t k = 0; k < longEntries; ++k) {
        const std::span<std::uint8_t> e = std::span(dir.bytes).subspan((at + k) * kEntry, kEntry);
        std::fill(e.begin(), e.end(), std::uint8_t{0});
        const std::size_t order = longEntries - k;
        e[0] = static_cast<std::uint8_t>(order | (k == 0 ? 0x40 : 0));
        e[11] = kAttrLongName;
        e[13] = sum;
        for (std::size_t c = 0; c < kLongNameChars; ++c) {
            // Unused units after the name are one 0x0000, then 0xFFFF: a 20-unit name puts 7
            // units, the terminator and five fillers in piece 2.
            const std::size_t pos = (order - 1) * kLongNameChars + c;
            const std::uint16_t unit = pos < wide->size()    ? (*wide)[pos]
                                       : pos == wide->size() ? 0x0000
                                                             : 0xFFFF;
            Put(e, kLongNameOffsets[c], unit, 2);
        }
    }
    // The caller gets the slot of the short entry, which holds the cluster and size, not that of
    // the first long piece.
    index = at + longEntries;
    const std::span<std::uint8_t> e = std::span(dir.bytes).subspan(index * kEntry, kEntry);
    std::fill(e.begin(), e.end(), std::uint8_t{0});
    std::copy(shortName.begin(), shortName.end(), e.begin());
    e[11] = attributes;
    Put(e, 14, kStampTime, 2);
    Put(e, 16, kStampDate, 2);
    Put(e, 18, kStampDate, 2);
    // The cluster number is split in two: 0x12345 stores 0x0001 here and 0x2345 at byte 26.
    Put(e, 20, Fat32() ? cluster >> 16 : 0, 2);
    Put(e, 22, kStampTime, 2);
    Put(e, 24, kStampDate, 2);
    Put(e, 26, cluster & 0xFFFF, 2);
    Put(e, 28, size, 4);
    return 0;
}

}  // namespace rksim::fat
