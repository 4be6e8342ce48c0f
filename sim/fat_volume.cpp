/*
 * Carries out whole operations on a FAT volume by path: query, list, read, write, make a folder,
 * delete. They mount a new Fs for the call, so nothing of the volume is cached between calls. A
 * path is cut by Split, walked by OpenFolder and matched by Find, which Locate combines into a
 * Place. Changes are made on the loaded directory and table, then StoreDirectory and finally Flush
 * put them on the volume; an early return simply drops the table held in memory. Results are 0 or
 * an errno value.
 */
#include "sim/fat_volume.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>

#include "sim/fat_fs.h"

namespace rksim {
namespace {

using fat::Directory;
using fat::Fs;
using fat::Item;

constexpr std::size_t kMaxDepth = 64;  // folders below folders, as far as the volume is walked

// The parts of a volume path; EINVAL for ".." or a part no volume may hold.
int Split(const std::string& path, std::vector<std::string>& parts) {
    parts.clear();
    std::string part;
    // The added slash ends the last part, so no separate step is needed after the loop. Empty and
    // "." parts vanish: "a//b/." gives "a" and "b".
    for (const char c : path + "/") {
        if (c != '/' && c != '\\') {
            part += c;
            continue;
        }
        if (part == "..") {
            return EINVAL;
        }
        if (!part.empty() && part != ".") {
            // The 65th part is refused here, as is a part like "a." that ValidFileName rejects.
            if (!ValidFileName(part) || parts.size() >= kMaxDepth) {
                return EINVAL;
            }
            parts.push_back(part);
        }
        part.clear();
    }
    return 0;
}

// The result points into `items` and lives only as long as that vector is unchanged. Every
// displayed name is tried before any short name, so an exact long name wins over another entry's
// "~1" form.
const Item* Find(const std::vector<Item>& items, const std::string& name) {
    const auto it = std::find_if(items.begin(), items.end(),
                                 [&](const Item& i) { return SameFileName(i.name, name); });
    if (it != items.end()) {
        return &*it;
    }
    // The short name of an entry with a long one reaches it too.
    const auto bySort = std::find_if(items.begin(), items.end(), [&](const Item& i) {
        // Case flags can be 0 because the comparison ignores ASCII case anyway.
        return SameFileName(ShortNameText(i.shortName, 0), name);
    });
    return bySort != items.end() ? &*bySort : nullptr;
}

// The folder `parts[0..count)` of the volume.
int OpenFolder(const Fs& fs, const std::vector<std::string>& parts, std::size_t count,
               Directory& dir) {
    // The walk starts at the root, so a count of 0 yields the root itself. `dir` is replaced at
    // each level and holds some intermediate folder after an error.
    if (const int error = fs.LoadRoot(dir); error != 0) {
        return error;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const std::vector<Item> items = fs.Items(dir);
        const Item* item = Find(items, parts[i]);
        if (item == nullptr) {
            return ENOENT;
        }
        if (!item->IsDirectory()) {
            return ENOTDIR;
        }
        const std::uint32_t cluster = item->cluster;
        if (const int error = fs.LoadDirectory(cluster, dir); error != 0) {
            return error;
        }
    }
    return 0;
}

// A mounted volume, the folder that holds `path`'s last part, and that part.
struct Place {
    std::vector<std::string> parts;
    Directory folder;
    std::vector<Item> items;
    // Points into `items` of this same Place, so the vector must stay unchanged while it is used,
    // and a copied Place would still point into the old one.
    const Item* item = nullptr;  // the last part, when it exists
};

// A missing last part still returns 0, with a null item, because PutFile and MakeDirectory create
// it; callers that need it test for null. A missing folder on the way is ENOENT.
int Locate(const Fs& fs, const std::string& path, Place& place) {
    if (const int error = Split(path, place.parts); error != 0) {
        return error;
    }
    // "", "/" and "." all end here: the root has no entry in a parent folder that could be
    // changed.
    if (place.parts.empty()) {
        return EINVAL;  // the root itself
    }
    if (const int error = OpenFolder(fs, place.parts, place.parts.size() - 1, place.folder);
        error != 0) {
        return error;
    }
    place.items = fs.Items(place.folder);
    place.item = Find(place.items, place.parts.back());
    return 0;
}

// 0xE5 in the first byte marks an entry as deleted. Long name entries go along with the short one:
// first 3 and index 5 touch bytes 96, 128 and 160. Only the loaded copy changes, so the caller
// must store the directory.
void MarkDeleted(Directory& dir, const Item& item) {
    for (std::size_t i = item.first; i <= item.index; ++i) {
        dir.bytes[i * fat::kEntry] = 0xE5;
    }
}

// Frees everything below the folder at `cluster`, the folder's own clusters included.
int FreeTree(Fs& fs, std::uint32_t cluster, std::size_t depth) {
    // Also ends the recursion on a damaged volume where a folder leads back to one of its
    // ancestors, which the check below, looking only at the folder itself, does not catch.
    if (depth > kMaxDepth) {
        return EIO;
    }
    Directory dir;
    if (const int error = fs.LoadDirectory(cluster, dir); error != 0) {
        return error;
    }
    for (const Item& item : fs.Items(dir)) {
        std::vector<std::uint32_t> chain;
        if (item.IsDirectory()) {
            // A "." entry also points at its own folder, so it would end here too if Items
            // returned it.
            if (item.cluster == 0 || item.cluster == cluster) {
                return EIO;  // a folder entry that points at the root or at itself
            }
            if (const int error = FreeTree(fs, item.cluster, depth + 1); error != 0) {
                return error;
            }
        } else if (const int error = fs.Chain(item.cluster, chain); error == 0) {
            fs.Free(chain);
        } else {
            return error;
        }
    }
    // Comes after the contents, so an error further down returns before this folder's own chain is
    // released.
    fs.Free(dir.chain);
    return 0;
}

// Writes `size` bytes, taken `piece` by `piece` from `source`, into a fresh chain; ENOSPC
// leaves the table as it was.
template <typename Source>
int WriteChain(Fs& fs, std::uint64_t size, Source&& source, std::uint32_t& first) {
    const std::uint32_t clusterBytes = fs.ClusterBytes();
    // Rounds up: with 4096-byte clusters, 4097 bytes need 2 and 0 bytes need none.
    const auto count = static_cast<std::size_t>((size + clusterBytes - 1) / clusterBytes);
    std::vector<std::uint32_t> chain;
    if (const int error = fs.Allocate(count, 0, chain); error != 0) {
        return error;
    }
    std::vector<std::uint8_t> buffer(clusterBytes);
    std::uint64_t done = 0;
    for (const std::uint32_t cluster : chain) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(clusterBytes, size - done));
        // The buffer is reused, so the tail of the last cluster is zeroed to keep the previous
        // piece out of it. For 5000 bytes in 4096-byte clusters, the second piece has 904 bytes
        // and 3192 zeros follow.
        std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(n), buffer.end(), std::uint8_t{0});
        if (!source(std::span(buffer).first(n)) || !fs.WriteCluster(cluster, buffer)) {
            fs.Free(chain);
            return EIO;
        }
        done += n;
    }
    // An empty file owns no cluster, and its entry records that as first cluster 0.
    first = chain.empty() ? 0 : chain.front();
    return 0;
}

// Creates or replaces a file for WriteFile and CopyIn. `source` fills each span it is given, in
// file order, and returns false to stop with EIO. Content goes out first, then the directory, then
// the table.
template <typename Source>
int PutFile(VolumeBytes& bytes, std::uint64_t offset, const std::string& volumePath,
            std::uint64_t size, Source&& source) {
    Fs fs(bytes, offset);
    if (const int error = fs.Mount(); error != 0) {
        return error;
    }
    Place place;
    if (const int error = Locate(fs, volumePath, place); error != 0) {
        return error;
    }
    // The size field of an entry is 4 bytes wide, so 4 GiB less one byte is the largest file.
    if (size > 0xFFFFFFFFULL) {
        return EFBIG;
    }
    std::vector<std::uint32_t> old;
    if (place.item != nullptr) {
        if (place.item->IsDirectory()) {
            return EISDIR;
        }
        if (const int error = fs.Chain(place.item->cluster, old); error != 0) {
            return error;
        }
        // The old clusters count as free for the new content (which may reuse them).
        const std::uint64_t need = (size + fs.ClusterBytes() - 1) / fs.ClusterBytes();
        // Tested before the old chain is released, while both numbers are still separate. With 3
        // clusters free and 2 in the old file, new content of 5 clusters fits and 6 gives ENOSPC.
        if (need > fs.FreeClusters() + old.size()) {
            return ENOSPC;
        }
        fs.Free(old);
    }
    std::uint32_t first = 0;
    if (const int error = WriteChain(fs, size, source, first); error != 0) {
        return error;
    }
    if (place.item != nullptr) {
        // An existing entry is edited in place, which keeps its name, long name entries and
        // attributes; only first cluster, size and write time change.
        const std::span<std::uint8_t> e =
            std::span(place.folder.bytes).subspan(place.item->index * fat::kEntry, fat::kEntry);
        // The first cluster is split into halves: 0x00012345 on FAT32 puts 0x0001 at 20 and 0x2345
        // at 26. FAT12 and FAT16 clusters fit the low half, so the high one is 0.
        fat::Put(e, 20, fs.Fat32() ? first >> 16 : 0, 2);
        fat::Put(e, 26, first & 0xFFFF, 2);
        fat::Put(e, 28, size, 4);
        fat::Put(e, 22, fat::kStampTime, 2);
        fat::Put(e, 24, fat::kStampDate, 2);
    } else {
        std::size_t index = 0;
        if (const int error = fs.AddEntry(place.folder, place.parts.back(), fat::kAttrArchive,
                                          first, static_cast<std::uint32_t>(size), index);
            error != 0) {
            return error;  // the table is not flushed: the clusters stay free on the volume
        }
    }
    if (const int error = fs.StoreDirectory(place.folder); error != 0) {
        return error;
    }
    return fs.Flush();
}

// The file at `volumePath`, its chain checked whole (it must cover the file's size), then its
// content handed to `sink` a cluster at a time.
template <typename Sink>
int ReadPieces(VolumeBytes& bytes, std::uint64_t offset, const std::string& volumePath,
               std::uint64_t maxBytes, Sink&& sink) {
    // The sink gets Begin once with the full size, then Take with pieces in order that add up to
    // it. False from either stops the read with EIO.
    Fs fs(bytes, offset);
    if (const int error = fs.Mount(); error != 0) {
        return error;
    }
    Place place;
    if (const int error = Locate(fs, volumePath, place); error != 0) {
        return error;
    }
    if (place.item == nullptr) {
        return ENOENT;
    }
    if (place.item->IsDirectory()) {
        return EISDIR;
    }
    const std::uint64_t size = place.item->size;
    // Refused before Begin, so a sink never has to make room for more than `maxBytes`.
    if (size > maxBytes) {
        return EFBIG;
    }
    std::vector<std::uint32_t> chain;
    if (const int error = fs.Chain(place.item->cluster, chain); error != 0) {
        return error;
    }
    const std::uint32_t clusterBytes = fs.ClusterBytes();
    // Compared in 64 bits. A file of 10000 bytes needs three 4096-byte clusters; two hold only
    // 8192. A longer chain is accepted and its surplus is not read.
    if (std::uint64_t{chain.size()} * clusterBytes < size) {
        return EIO;  // a chain shorter than the file
    }
    if (!sink.Begin(size)) {
        return EIO;
    }
    std::vector<std::uint8_t> buffer(clusterBytes);
    // Ends by size rather than by chain, and the check above keeps `i` inside the chain. An empty
    // file gets Begin but no Take.
    for (std::uint64_t done = 0, i = 0; done < size; ++i) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(clusterBytes, size - done));
        if (!fs.ReadCluster(chain[static_cast<std::size_t>(i)], buffer) ||
            !sink.Take(std::span<const std::uint8_t>(buffer).first(n))) {
            return EIO;
        }
        done += n;
    }
    return 0;
}

}  // namespace

int FatVolume::Query(FatFigures& figures) const {
    Fs fs(m_bytes, m_offset);
    if (const int error = fs.Mount(); error != 0) {
        return error;
    }
    // FAT12 and FAT16 are not told apart here. The figures are filled only once the mount has
    // succeeded.
    figures.fileSystem = fs.Fat32() ? "FAT32" : "FAT";
    figures.label = fs.BootLabel();
    figures.bytesPerSector = fs.BytesPerSector();
    figures.sectorsPerCluster = fs.SectorsPerCluster();
    figures.totalClusters = fs.Clusters();
    figures.freeClusters = fs.FreeClusters();
    return 0;
}

int FatVolume::List(const std::string& folder, std::vector<FatEntry>& entries) const {
    Fs fs(m_bytes, m_offset);
    if (const int error = fs.Mount(); error != 0) {
        return error;
    }
    std::vector<std::string> parts;
    if (const int error = Split(folder, parts); error != 0) {
        return error;
    }
    Directory dir;
    if (const int error = OpenFolder(fs, parts, parts.size(), dir); error != 0) {
        return error;
    }
    // Cleared only after the folder has been opened, so a bad path leaves the caller's list as it
    // was. Folders are listed with size 0 whatever their entry holds.
    entries.clear();
    for (const Item& item : fs.Items(dir)) {
        entries.push_back({item.name, item.IsDirectory(), item.IsDirectory() ? 0 : item.size});
    }
    return 0;
}

int FatVolume::ReadFile(const std::string& volumePath, std::vector<std::uint8_t>& content,
                        std::uint64_t maxBytes) const {
    // Begin runs after the chain check, so earlier errors leave `content` alone; a cluster that
    // fails to read later leaves the pieces collected so far.
    struct Sink {
        std::vector<std::uint8_t>& out;
        bool Begin(std::uint64_t size) {
            out.clear();
            out.reserve(static_cast<std::size_t>(size));
            return true;
        }
        bool Take(std::span<const std::uint8_t> piece) {
            out.insert(out.end(), piece.begin(), piece.end());
            return true;
        }
    } sink{content};
    return ReadPieces(m_bytes, m_offset, volumePath, maxBytes, sink);
}

int FatVolume::WriteFile(const std::string& volumePath, std::span<const std::uint8_t> content) {
    // Advances with each piece. PutFile asks for pieces in order that total content.size(), so the
    // copy stays within `content`.
    std::size_t at = 0;
    return PutFile(m_bytes, m_offset, volumePath, content.size(),
                   [&](std::span<std::uint8_t> piece) {
                       std::copy_n(content.begin() + static_cast<std::ptrdiff_t>(at), piece.size(),
                                   piece.begin());
                       at += piece.size();
                       return true;
                   });
}

int FatVolume::CopyOut(const std::string& volumePath, const std::string& hostPath) const {
    // Streamed a cluster at a time; the host file is touched only once the file and its whole
    // chain have been found sound.
    struct Sink {
        const std::string& path;
        std::ofstream out;
        bool Begin(std::uint64_t) {
            out.open(std::filesystem::path(path), std::ios::binary | std::ios::trunc);
            return static_cast<bool>(out);
        }
        bool Take(std::span<const std::uint8_t> piece) {
            out.write(reinterpret_cast<const char*>(piece.data()),
                      static_cast<std::streamsize>(piece.size()));
            return static_cast<bool>(out);
        }
    } sink{hostPath, {}};
    // The limit is the largest value the entry's size field can hold, so no file is refused for
    // its size.
    const int error = ReadPieces(m_bytes, m_offset, volumePath, 0xFFFFFFFFULL, sink);
    // Closing flushes what the stream still buffers, so a full host disk may show only now; the
    // stream state is therefore tested after it. If the file was never opened, `error` is already
    // set and takes precedence.
    sink.out.close();
    return error != 0 ? error : (sink.out ? 0 : EIO);
}

int FatVolume::CopyIn(const std::string& hostPath, const std::string& volumePath) {
    std::error_code ec;
    const std::filesystem::path source(hostPath);
    if (!std::filesystem::is_regular_file(source, ec)) {
        return ENOENT;
    }
    // The size is fixed here. If the host file shrinks afterwards, a read comes up short and
    // PutFile returns EIO; if it grows, the extra bytes are left out.
    const std::uint64_t size = std::filesystem::file_size(source, ec);
    std::ifstream in(source, std::ios::binary);
    if (ec || !in) {
        return ENOENT;
    }
    return PutFile(m_bytes, m_offset, volumePath, size, [&](std::span<std::uint8_t> piece) {
        return static_cast<bool>(in.read(reinterpret_cast<char*>(piece.data()),
                                         static_cast<std::streamsize>(piece.size())));
    });
}

int FatVolume::MakeDirectory(const std::string& volumePath) {
    Fs fs(m_bytes, m_offset);
    if (const int error = fs.Mount(); error != 0) {
        return error;
    }
    Place place;
    if (const int error = Locate(fs, volumePath, place); error != 0) {
        return error;
    }
    // A file of that name blocks the folder just as an existing folder does.
    if (place.item != nullptr) {
        return EEXIST;
    }
    std::vector<std::uint32_t> got;
    if (const int error = fs.Allocate(1, 0, got); error != 0) {
        return error;
    }
    const std::uint32_t cluster = got[0];
    // Zeros matter beyond the two entries written below: an entry whose first byte is 0 ends a
    // directory, so old cluster data must not remain.
    std::vector<std::uint8_t> bytes(fs.ClusterBytes(), 0);
    // FAT records a parent that is the root as cluster 0, even on FAT32, where the root has a real
    // cluster. "A" therefore gets 0, while "A/B" gets the first cluster of "A".
    const std::uint32_t parent =
        place.folder.fixedRoot || place.parts.size() == 1 ? 0 : place.folder.firstCluster;
    // Builds "." for the folder itself, then ".." for its parent, each name padded with spaces to
    // 11 bytes.
    for (std::size_t k = 0; k < 2; ++k) {
        const std::span<std::uint8_t> e = std::span(bytes).subspan(k * fat::kEntry, fat::kEntry);
        std::fill(e.begin(), e.begin() + 11, std::uint8_t{' '});
        e[0] = '.';
        e[1] = k == 1 ? '.' : ' ';
        e[11] = fat::kAttrDirectory;
        const std::uint32_t target = k == 0 ? cluster : parent;
        // Creation time and date are at 14 and 16, last access at 18, last write at 22 and 24.
        fat::Put(e, 14, fat::kStampTime, 2);
        fat::Put(e, 16, fat::kStampDate, 2);
        fat::Put(e, 18, fat::kStampDate, 2);
        fat::Put(e, 20, fs.Fat32() ? target >> 16 : 0, 2);
        fat::Put(e, 22, fat::kStampTime, 2);
        fat::Put(e, 24, fat::kStampDate, 2);
        fat::Put(e, 26, target & 0xFFFF, 2);
    }
    // The folder's cluster is written before any entry refers to it.
    if (!fs.WriteCluster(cluster, bytes)) {
        return EIO;
    }
    std::size_t index = 0;
    if (const int error =
            fs.AddEntry(place.folder, place.parts.back(), fat::kAttrDirectory, cluster, 0, index);
        error != 0) {
        return error;
    }
    if (const int error = fs.StoreDirectory(place.folder); error != 0) {
        return error;
    }
    return fs.Flush();
}

int FatVolume::Delete(const std::string& volumePath) {
    Fs fs(m_bytes, m_offset);
    if (const int error = fs.Mount(); error != 0) {
        return error;
    }
    Place place;
    if (const int error = Locate(fs, volumePath, place); error != 0) {
        return error;
    }
    if (place.item == nullptr) {
        return ENOENT;
    }
    const Item item = *place.item;
    if (item.IsDirectory()) {
        // Cluster 0 cannot be a folder's own start, so a tree walk must not begin from it;
        // FreeTree applies the same rule to nested folders.
        if (item.cluster == 0) {
            return EIO;
        }
        // A folder goes with everything in it; it need not be empty. An error during the walk
        // returns before anything is stored, so the volume keeps the whole tree.
        if (const int error = FreeTree(fs, item.cluster, 0); error != 0) {
            return error;
        }
    } else {
        std::vector<std::uint32_t> chain;
        if (const int error = fs.Chain(item.cluster, chain); error != 0) {
            return error;
        }
        fs.Free(chain);
    }
    MarkDeleted(place.folder, item);
    // Stored ahead of the table: if writing stops in between, clusters stay marked as used with no
    // entry, rather than an entry pointing at clusters marked free.
    if (const int error = fs.StoreDirectory(place.folder); error != 0) {
        return error;
    }
    return fs.Flush();
}

}  // namespace rksim
