/*
 * Copies or counts the matching files of a folder tree, one folder at a time: a folder is listed,
 * its files are copied, the destination is listed to see what arrived, and only then are the
 * sub-folders entered. One copier object serves a whole run, and its recursion shares the running
 * result and the list of destination folders still to be made. A file counts as copied on name and
 * size alone; contents are read only by the separate compare, which brings each volume file to the
 * host first.
 */
#include "engine/copy_tree.h"
#include "platform/host_path.h"

#include <cctype>
#include <map>

namespace {

char Lower(char c) {
    // tolower is undefined for negative values other than EOF, and char may be signed, so bytes
    // from 0x80 up need the cast.
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// File names compared as FAT compares them: letter case does not count.
bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i])) {
            return false;
        }
    }
    return true;
}

// A '*' first stands for nothing and is widened by one character on each later mismatch. With
// "ab.lic" against "*.LIC", the '.' fails on 'a' and on 'b', then matches at index 2, and the rest
// follows to the end of both.
bool Match(std::string_view name, std::string_view pattern) {
    // Iterative glob with one back-track point: linear in practice, never recursive.
    std::size_t n = 0;
    std::size_t p = 0;
    std::size_t star = std::string_view::npos;
    std::size_t resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || Lower(pattern[p]) == Lower(name[n]))) {
            ++n;
            ++p;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (star != std::string_view::npos) {
            // Only the latest star is retried: an earlier one already led to a match up to here,
            // so widening it could gain nothing.
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

// Meant for one Run: the result is never reset, and the sides, the pattern and the step function
// are held by reference or view, so the caller's arguments must outlive the object.
class CRkTreeCopier {
public:
    CRkTreeCopier(rk::IRkHost& host, const RkTreeSide& source, const RkTreeSide& destination,
                  std::string_view pattern, bool counting, const std::function<void()>& step)
        : m_host(host),
          m_source(source),
          m_destination(destination),
          m_pattern(pattern),
          m_counting(counting),
          m_step(step) {}

    RkCopyTreeResult Run() {
        Walk("", 0, true);
        return m_result;
    }

private:
    rk::RkSysError List(const RkTreeSide& side, const std::string& relative,
                        std::vector<rk::RkFileEntry>& entries) {
        const std::string folder = RkJoinPath(side.folder, relative);
        return side.letter == 0 ? m_host.Files().ListHostFolder(folder, entries)
                                : m_host.VolumeFiles().ListFiles(side.letter, folder, entries);
    }

    rk::RkSysError MakeFolder(const std::string& relative) {
        const std::string folder = RkJoinPath(m_destination.folder, relative);
        return m_destination.letter == 0
                   ? m_host.Files().MakeHostFolder(folder)
                   : m_host.VolumeFiles().MakeDirectory(m_destination.letter, folder);
    }

    rk::RkSysError CopyFile(const std::string& relative) {
        const std::string from = RkJoinPath(m_source.folder, relative);
        const std::string to = RkJoinPath(m_destination.folder, relative);
        if (m_source.letter != 0 && m_destination.letter == 0) {
            return m_host.VolumeFiles().CopyFromVolume(m_source.letter, from, to);
        }
        if (m_source.letter == 0 && m_destination.letter != 0) {
            return m_host.VolumeFiles().CopyToVolume(m_destination.letter, from, to);
        }
        return rk::kSysErrNotSupported;  // both ends on the same side: not a copy we make
    }

    // Makes the destination folders of this branch that are not there yet, outermost first.
    bool MakePending() {
        // The list is emptied only when every folder was made. After a failure it stays whole, so
        // the next file of the branch starts again from the outermost folder.
        for (const std::string& folder : m_pending) {
            if (MakeFolder(folder) != rk::kSysOk) {
                return false;
            }
        }
        m_pending.clear();
        return true;
    }

    void Walk(const std::string& relative, int depth, bool root) {
        std::vector<rk::RkFileEntry> entries;
        const rk::RkSysError listed = List(m_source, relative, entries);
        if (listed != rk::kSysOk) {
            if (!(root && listed == rk::kSysErrNotFound)) {
                ++m_result.failed;  // a folder whose files nobody can tell
            }
            return;
        }
        std::map<std::string, std::uint64_t> sizes;  // files copied here, by name
        for (const rk::RkFileEntry& e : entries) {
            if (e.isLink && e.name != "." && e.name != "..") {
                m_result.links.push_back(RkJoinPath(relative, e.name));
            }
            if (e.isLink || e.isDirectory || e.name == "." || e.name == ".." ||
                !RkMatchFileName(e.name, m_pattern)) {
                continue;
            }
            // Counting and stepping come before the copy is tried, so over an unchanged tree a
            // counting run gives the same total as the steps of the copying run, failed files
            // included.
            ++m_result.counted;
            if (m_step) {
                m_step();
            }
            if (m_counting) {
                continue;
            }
            const std::string file = rk::RkJoinRelativePath(relative, e.name);
            if (!MakePending() || CopyFile(file) != rk::kSysOk) {
                ++m_result.failed;
                continue;
            }
            // The size comes from the listing made before the copy, so a source file that changed
            // length in between shows up as a failure in Compare.
            sizes[e.name] = e.size;
        }
        if (!sizes.empty()) {
            Compare(relative, sizes);
        }
        for (const rk::RkFileEntry& e : entries) {
            if (e.isLink || !e.isDirectory || e.name == "." || e.name == "..") {
                continue;
            }
            const std::string folder = rk::RkJoinRelativePath(relative, e.name);
            // The top folder has depth 0, so with a limit of 32 the levels 0 to 31 are walked; a
            // folder below that adds one failure, however much it holds.
            if (depth + 1 >= kMaxCopyTreeDepth) {
                ++m_result.failed;
                continue;
            }
            // With files only in a/b, entering a and then a/b leaves both pending; the first copy
            // makes both and empties the list, so the checks after the two returns find nothing to
            // remove.
            m_pending.push_back(folder);
            Walk(folder, depth + 1, false);
            if (!m_pending.empty() && m_pending.back() == folder) {
                m_pending.pop_back();  // nothing went into it: it was never made
            }
        }
    }

    // A copy counts when the destination lists it with the source's size.
    void Compare(const std::string& relative, const std::map<std::string, std::uint64_t>& sizes) {
        std::vector<rk::RkFileEntry> there;
        if (List(m_destination, relative, there) != rk::kSysOk) {
            m_result.failed += static_cast<std::uint32_t>(sizes.size());
            return;
        }
        for (const auto& [name, size] : sizes) {
            bool same = false;
            for (const rk::RkFileEntry& e : there) {
                if (!e.isDirectory && !e.isLink && e.size == size && SameName(e.name, name)) {
                    same = true;
                    break;
                }
            }
            if (same) {
                ++m_result.copied;
                m_result.arrived.push_back(rk::RkJoinRelativePath(relative, name));
            } else {
                ++m_result.failed;
            }
        }
    }

    rk::IRkHost& m_host;
    const RkTreeSide& m_source;
    const RkTreeSide& m_destination;
    std::string_view m_pattern;
    bool m_counting;
    const std::function<void()>& m_step;
    // Folders entered but not yet made, as relative paths, each the parent of the next; the
    // destination's top folder is never among them.
    std::vector<std::string> m_pending;
    RkCopyTreeResult m_result;
};

}  // namespace

// The dot is an ordinary character to Match, which would refuse README for "*.*", so that pattern
// is handled first.
bool RkMatchFileName(std::string_view name, std::string_view pattern) {
    return pattern == "*.*" || Match(name, pattern);
}

std::string RkJoinPath(std::string_view folder, std::string_view name) {
    return rk::RkJoinHostPath(folder, name);
}

RkCopyTreeResult RkCopyTree(rk::IRkHost& host, const RkTreeSide& source,
                            const RkTreeSide& destination, std::string_view pattern, bool counting,
                            const std::function<void()>& step) {
    return CRkTreeCopier(host, source, destination, pattern, counting, step).Run();
}

// The tests for a file run in order and stop at the first that fails, so a host file that is
// missing or over the limit costs no transfer from the volume.
RkCompareResult RkCompareWithVolume(rk::IRkHost& host, const RkTreeSide& volume,
                                    const std::string& hostFolder,
                                    const std::vector<std::string>& files,
                                    const std::string& scratch) {
    RkCompareResult result;
    for (const std::string& file : files) {
        std::vector<std::uint8_t> ours;
        std::vector<std::uint8_t> theirs;
        std::uint64_t ourSize = 0;
        std::uint64_t theirSize = 0;
        const bool same =
            host.Files().ReadHostFile(RkJoinPath(hostFolder, file), kMaxComparedFileBytes, ours,
                                      ourSize) == rk::kSysOk &&
            ourSize <= kMaxComparedFileBytes &&
            host.VolumeFiles().CopyFromVolume(volume.letter, RkJoinPath(volume.folder, file),
                                              scratch) == rk::kSysOk &&
            host.Files().ReadHostFile(scratch, kMaxComparedFileBytes, theirs, theirSize) ==
                rk::kSysOk &&
            theirSize == ourSize && theirs == ours;
        (void)host.Files().RemoveHostPath(scratch);
        ++(same ? result.same : result.differ);
    }
    return result;
}
