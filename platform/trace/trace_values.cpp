#include "platform/trace/trace_values.h"

#include "platform/trace/trace_file.h"

#include <algorithm>

namespace rk::trace {

namespace {

// Empty pieces are kept, so "a::b" gives three parts and an empty text gives one empty part;
// callers can therefore spot a missing or extra separator from the part count. The parts are views
// into text, whose characters must outlive them.
std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t pos = 0;
    while (true) {
        const std::size_t end = text.find(separator, pos);
        if (end == std::string_view::npos) {
            parts.push_back(text.substr(pos));
            return parts;
        }
        parts.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
}

// A number above max has already been stored in value when the check fails, so value means
// something only when the result is true. The bound is what makes the callers' later narrowing
// casts lossless.
bool Number(std::string_view text, std::uint64_t max, std::uint64_t& value) {
    return ParseUnsigned(text, value) && value <= max;
}

}  // namespace

// Appends without looking for an existing key. GetText stops at its first match, so a second field
// under the same key would go unread by it.
void PutText(RkTraceFields& fields, std::string_view key, std::string_view text) {
    fields.emplace_back(std::string(key), EscapeValue(text));
}

void PutPath(RkTraceFields& fields, std::string_view key, std::string_view path) {
#ifdef _WIN32
    std::string written(path);
    std::replace(written.begin(), written.end(), '\\', '/');
    PutText(fields, key, written);
#else
    PutText(fields, key, path);
#endif
}

void PutNumber(RkTraceFields& fields, std::string_view key, std::uint64_t value) {
    fields.emplace_back(std::string(key), std::to_string(value));
}

bool GetText(const RkTraceFields& fields, std::string_view key, std::string& text) {
    for (const auto& [k, v] : fields) {
        if (k == key) {
            return UnescapeValue(v, text);
        }
    }
    return false;
}

// The first field with this key decides. If its number is malformed or above max the result is
// false, and a later duplicate is not tried.
bool GetNumber(const RkTraceFields& fields, std::string_view key, std::uint64_t max,
               std::uint64_t& value) {
    for (const auto& [k, v] : fields) {
        if (k == key) {
            return Number(v, max, value);
        }
    }
    return false;
}

void PutVolumeInfo(RkTraceFields& fields, const RkVolumeInfo& info) {
    PutText(fields, "fs", info.fileSystem);
    PutText(fields, "label", info.label);
    PutNumber(fields, "total", info.totalBytes);
    PutNumber(fields, "free", info.freeBytes);
    PutNumber(fields, "bps", info.bytesPerSector);
    PutNumber(fields, "spc", info.sectorsPerCluster);
    PutNumber(fields, "clusters", info.totalClusters);
    PutNumber(fields, "freeclusters", info.freeClusters);
    PutText(fields, "dev", info.devicePath);
    PutText(fields, "mount", info.mountPoint);
}

// Each value is looked up by key, so the order of fields in the list does not matter. The chain
// ends at the first failure, leaving later members with their old values.
bool GetVolumeInfo(const RkTraceFields& fields, RkVolumeInfo& info) {
    return GetText(fields, "fs", info.fileSystem) && GetText(fields, "label", info.label) &&
           GetNumberAs(fields, "total", info.totalBytes) &&
           GetNumberAs(fields, "free", info.freeBytes) &&
           GetNumberAs(fields, "bps", info.bytesPerSector) &&
           GetNumberAs(fields, "spc", info.sectorsPerCluster) &&
           GetNumberAs(fields, "clusters", info.totalClusters) &&
           GetNumberAs(fields, "freeclusters", info.freeClusters) &&
           GetText(fields, "dev", info.devicePath) && GetText(fields, "mount", info.mountPoint);
}

void PutEntries(RkTraceFields& fields, const std::vector<RkFileEntry>& entries) {
    for (const RkFileEntry& e : entries) {
        // Both booleans are folded into one code, so an entry that is a folder and a link, with
        // size 0, ends in ":dl:0".
        const char* flags = e.isDirectory ? (e.isLink ? "dl" : "d") : (e.isLink ? "l" : "-");
        // GetEntries demands exactly three parts, so the escaped name must not contain a bare
        // colon.
        fields.emplace_back("e", EscapeValue(e.name) + ":" + flags + ":" + std::to_string(e.size));
    }
}

// A list without any "e" field is a valid empty result. After a bad field, the entries decoded
// before it remain in the vector.
bool GetEntries(const RkTraceFields& fields, std::vector<RkFileEntry>& entries) {
    entries.clear();
    for (const auto& [k, v] : fields) {
        if (k != "e") {
            continue;
        }
        const auto parts = Split(v, ':');
        RkFileEntry e;
        if (parts.size() != 3 || !UnescapeValue(parts[0], e.name) ||
            !Number(parts[2], UINT64_MAX, e.size)) {
            return false;
        }
        // Only the four codes that PutEntries writes are accepted. The folder bit is settled here
        // together with the rejection of unknown codes, so the link test below can rely on a known
        // code.
        if (parts[1] == "d" || parts[1] == "dl") {
            e.isDirectory = true;
        } else if (parts[1] != "-" && parts[1] != "l") {
            return false;
        }
        e.isLink = parts[1] == "l" || parts[1] == "dl";
        entries.push_back(std::move(e));
    }
    return true;
}

void PutGeometry(RkTraceFields& fields, const RkDiskGeometry& geometry) {
    PutNumber(fields, "cyl", geometry.cylinders);
    PutNumber(fields, "media", geometry.mediaType);
    PutNumber(fields, "tpc", geometry.tracksPerCylinder);
    PutNumber(fields, "spt", geometry.sectorsPerTrack);
    PutNumber(fields, "bps", geometry.bytesPerSector);
}

bool GetGeometry(const RkTraceFields& fields, RkDiskGeometry& geometry) {
    return GetNumberAs(fields, "cyl", geometry.cylinders) &&
           GetNumberAs(fields, "media", geometry.mediaType) &&
           GetNumberAs(fields, "tpc", geometry.tracksPerCylinder) &&
           GetNumberAs(fields, "spt", geometry.sectorsPerTrack) &&
           GetNumberAs(fields, "bps", geometry.bytesPerSector);
}

// Every slot of the partition array is written, whatever partitionCount says, because GetLayout
// accepts only a list that fills the whole array.
void PutLayout(RkTraceFields& fields, const RkDriveLayout& layout) {
    PutNumber(fields, "count", layout.partitionCount);
    PutNumber(fields, "sig", layout.signature);
    for (const RkPartitionInfo& p : layout.partitions) {
        // One bit per boolean: a partition with bootIndicator and rewrite set but not recognized
        // gives 1 + 4 = 5, and the largest value is 7.
        const unsigned flags =
            (p.bootIndicator ? 1U : 0U) | (p.recognized ? 2U : 0U) | (p.rewrite ? 4U : 0U);
        fields.emplace_back("p", std::to_string(p.startingOffset) + ":" + std::to_string(p.length) +
                                     ":" + std::to_string(p.hiddenSectors) + ":" +
                                     std::to_string(p.partitionNumber) + ":" +
                                     std::to_string(p.partitionType) + ":" + std::to_string(flags));
    }
}

bool GetLayout(const RkTraceFields& fields, RkDriveLayout& layout) {
    // Starting from a default layout keeps values of an earlier read from surviving when this one
    // fails partway.
    layout = RkDriveLayout{};
    if (!GetNumberAs(fields, "count", layout.partitionCount) ||
        !GetNumberAs(fields, "sig", layout.signature)) {
        return false;
    }
    std::size_t index = 0;
    for (const auto& [k, v] : fields) {
        if (k != "p") {
            continue;
        }
        // Must come before the slot is taken below, since one "p" field too many would otherwise
        // index past the array.
        if (index >= layout.partitions.size()) {
            return false;
        }
        const auto parts = Split(v, ':');
        std::uint64_t hidden = 0;
        std::uint64_t number = 0;
        std::uint64_t type = 0;
        std::uint64_t flags = 0;
        RkPartitionInfo& p = layout.partitions[index++];
        // The 32-bit and 8-bit members are parsed into 64-bit locals and bounded first, so 256 as
        // a type is refused rather than wrapped to 0. The limit of 7 refuses flag bits that
        // PutLayout does not write.
        if (parts.size() != 6 || !Number(parts[0], UINT64_MAX, p.startingOffset) ||
            !Number(parts[1], UINT64_MAX, p.length) || !Number(parts[2], UINT32_MAX, hidden) ||
            !Number(parts[3], UINT32_MAX, number) || !Number(parts[4], 255, type) ||
            !Number(parts[5], 7, flags)) {
            return false;
        }
        p.hiddenSectors = static_cast<std::uint32_t>(hidden);
        p.partitionNumber = static_cast<std::uint32_t>(number);
        p.partitionType = static_cast<std::uint8_t>(type);
        p.bootIndicator = (flags & 1U) != 0;
        p.recognized = (flags & 2U) != 0;
        p.rewrite = (flags & 4U) != 0;
    }
    // Too few "p" fields fail here, as too many did in the loop; partitionCount takes no part in
    // this check.
    return index == layout.partitions.size();
}

void PutUsbDevices(RkTraceFields& fields, const std::vector<RkUsbDeviceInfo>& devices) {
    for (const RkUsbDeviceInfo& d : devices) {
        fields.emplace_back(
            "dev", EscapeValue(d.path) + ":" + std::to_string(static_cast<unsigned>(d.kind)) + ":" +
                       std::to_string(d.vendorId) + ":" + std::to_string(d.productId));
    }
}

bool GetUsbDevices(const RkTraceFields& fields, std::vector<RkUsbDeviceInfo>& devices) {
    devices.clear();
    for (const auto& [k, v] : fields) {
        if (k != "dev") {
            continue;
        }
        const auto parts = Split(v, ':');
        RkUsbDeviceInfo d;
        std::uint64_t kind = 0;
        std::uint64_t vid = 0;
        std::uint64_t pid = 0;
        // The upper bound for the kind keeps the cast to RkUsbKind below from producing a value
        // greater than kMtp. As with entries, the escaped path must hold no bare colon, or the
        // part count is no longer four.
        if (parts.size() != 4 || !UnescapeValue(parts[0], d.path) ||
            !Number(parts[1], static_cast<unsigned>(RkUsbKind::kMtp), kind) ||
            !Number(parts[2], 0xFFFF, vid) || !Number(parts[3], 0xFFFF, pid)) {
            return false;
        }
        d.kind = static_cast<RkUsbKind>(kind);
        d.vendorId = static_cast<std::uint16_t>(vid);
        d.productId = static_cast<std::uint16_t>(pid);
        devices.push_back(std::move(d));
    }
    return true;
}

// All parameter slots are written, including those beyond paramCount, because the reader requires
// the array to be filled exactly. Their position in the list is their index, so their order must
// be kept.
void PutMtpResponse(RkTraceFields& fields, const RkMtpResponse& response) {
    PutNumber(fields, "code", response.code);
    PutNumber(fields, "count", response.paramCount);
    for (const std::uint32_t p : response.params) {
        PutNumber(fields, "p", p);
    }
}

bool GetMtpResponse(const RkTraceFields& fields, RkMtpResponse& response) {
    response = RkMtpResponse{};
    if (!GetNumberAs(fields, "code", response.code) ||
        !GetNumberAs(fields, "count", response.paramCount)) {
        return false;
    }
    std::size_t index = 0;
    for (const auto& [k, v] : fields) {
        if (k != "p") {
            continue;
        }
        std::uint64_t value = 0;
        // The index is tested first, so a surplus parameter is refused before anything is stored.
        if (index >= response.params.size() || !Number(v, UINT32_MAX, value)) {
            return false;
        }
        response.params[index++] = static_cast<std::uint32_t>(value);
    }
    return index == response.params.size();
}

const char* DirectionName(RkScsiDirection direction) {
    switch (direction) {
        case RkScsiDirection::kIn:
            return "in";
        case RkScsiDirection::kOut:
            return "out";
        case RkScsiDirection::kNone:
            break;
    }
    // Reached for kNone and also for a value outside the enumerators, so the result is never null.
    return "none";
}

}  // namespace rk::trace
