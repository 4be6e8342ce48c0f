// A factory-fresh player: an updater drive, three application drives with intact images, a
// licence store, a settings drive with recognisable bytes, and a data drive holding a real
// partitioned FAT volume with a few files in folders, all made in-process.
#include <cerrno>
#include <filesystem>

#include "sim/fat_volume.h"
#include "sim/player.h"

namespace rksim {
namespace {

namespace fs = std::filesystem;

// Packs the decimal digits one per nibble, lowest digit in the lowest nibble, so 203 becomes
// 0x203. Four passes cover four digits; a five-digit value keeps only its last four, 12345 giving
// 0x2345.
std::uint32_t Bcd(std::uint16_t value) {
    std::uint32_t bcd = 0;
    for (int shift = 0; shift < 16; shift += 4) {
        bcd |= static_cast<std::uint32_t>(value % 10) << shift;
        value = static_cast<std::uint16_t>(value / 10);
    }
    return bcd;
}

// Checks no bounds, so the caller must have at least four bytes from at onward. The low byte goes
// first: 0x80071119 is stored as 19 11 07 80.
void PutLe32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

// Repeats text until size bytes are filled and cuts the last copy where it falls. text must not be
// empty, since its length is the divisor.
std::vector<std::uint8_t> Pattern(const std::string& text, std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(text[i % text.size()]);
    }
    return bytes;
}

// A drive's sector file as FatVolume's bytes.
class DriveBytes final : public VolumeBytes {
public:
    explicit DriveBytes(SectorFile& file) : m_file(file) {}
    std::uint64_t Size() const override { return m_file.Size(); }
    bool Read(std::uint64_t offset, std::span<std::uint8_t> out) const override {
        return m_file.Read(offset, out);
    }
    bool Write(std::uint64_t offset, std::span<const std::uint8_t> data) override {
        return m_file.Write(offset, data);
    }

private:
    // Borrowed, not owned: the SectorFile must outlive this adapter and the FatVolume built on it.
    SectorFile& m_file;
};

// Partition table, file system and the factory's files on the data drive.
bool FormatDataDrive(SectorFile& file, const Drive& drive, bool fat32, const std::string& label,
                     std::string& error) {
    DriveBytes bytes(file);
    FatFormat format;
    format.sectorSize = drive.sectorSize;
    format.fat32 = fat32;
    format.label = label;
    if (FormatFat(bytes, format, error) != 0) {
        error = "cannot format the data drive: " + error;
        return false;
    }
    // Opened only after FormatFat has laid the volume down. The partition start is counted in
    // sectors, hence the product to get a byte offset.
    FatVolume volume(bytes, kFatPartitionStart * drive.sectorSize);
    const std::string readme = "Files on a factory-fresh virtual player.\r\n";
    struct File {
        const char* path;
        std::vector<std::uint8_t> bytes;
    };
    const File files[] = {
        {"README.TXT", std::vector<std::uint8_t>(readme.begin(), readme.end())},
        {"SETTINGS.DAT", Pattern("RKSIM SETTINGS.DAT ", 2048)},
        {"LICENSE1.HDS", Pattern("RKSIM LICENCE ONE ", 1536)},
        {"MUSIC/TRACK01.MP3", Pattern("RKSIM TRACK 01 ", 40000)},
        {"DRM/LICENSE2.HDS", Pattern("RKSIM LICENCE TWO ", 700)},
    };
    // In this order, each folder made before its file: the order a listing shows.
    for (const auto& f : files) {
        const std::string path = f.path;
        const auto slash = path.find('/');
        // Only the part before the first slash is made, so a path may have one folder at most. A
        // root file skips this step with e at 0.
        int e = slash == std::string::npos ? 0 : volume.MakeDirectory(path.substr(0, slash));
        if (e == 0 || e == EEXIST) {
            e = volume.WriteFile(path, f.bytes);
        }
        if (e != 0) {
            error = "cannot write " + path + " on the data drive (error " + std::to_string(e) + ")";
            return false;
        }
    }
    return true;
}

}  // namespace

// The result depends only on the arguments. The body is filled first, then the header is cleared
// and written over it, and the digest comes last because it covers the finished header fields.
std::vector<std::uint8_t> MakeFirmwareImage(const Version& product, const Version& component,
                                            std::size_t size, std::uint32_t seed) {
    // The header takes 96 bytes, so a smaller size is raised to that and the fixed offsets below
    // stay in range.
    std::vector<std::uint8_t> image(std::max<std::size_t>(size, 96));
    std::uint32_t state = seed * 2654435761U + 1;
    for (auto& b : image) {
        // The generator relies on unsigned arithmetic wrapping at 32 bits. The top byte is taken
        // because the low bits repeat after short cycles.
        state = state * 1664525U + 1013904223U;
        b = static_cast<std::uint8_t>(state >> 24);
    }
    std::fill(image.begin(), image.begin() + 96, 0);
    image[20] = 'R';
    image[21] = 'K';
    image[22] = 'M';
    image[23] = 'P';
    image[52] = 'k';
    image[53] = 'v';
    image[54] = 'l';
    image[55] = 'n';
    // Each version part has its own little-endian word in BCD: 15 is stored as 15 00 00 00, not 0F
    // 00 00 00.
    PutLe32(image, 64, Bcd(product.major));
    PutLe32(image, 68, Bcd(product.minor));
    PutLe32(image, 72, Bcd(product.revision));
    PutLe32(image, 76, Bcd(component.major));
    PutLe32(image, 80, Bcd(component.minor));
    PutLe32(image, 84, Bcd(component.revision));
    // Header digest: a simple running sum of the header fields, enough to look like one.
    std::uint32_t digest = 0x811C9DC5;
    // Starts at 20 because the bytes before it receive the digest itself. A field written after
    // this loop would not be covered.
    for (std::size_t i = 20; i < 96; ++i) {
        digest = (digest ^ image[i]) * 16777619U;
    }
    for (std::size_t i = 0; i < 20; ++i) {
        image[i] = static_cast<std::uint8_t>(digest >> (8 * (i % 4)));
    }
    return image;
}

// size must be at least 20, the length of head, as the copy checks no bounds.
std::vector<std::uint8_t> MakeSettingsBytes(std::size_t size) {
    std::vector<std::uint8_t> bytes(size, 0xFF);
    const std::string head = "RKSIM-SETTINGS-DRIVE";
    std::copy(head.begin(), head.end(), bytes.begin());
    // Each word holds its own index XORed with a constant, so no two words are alike and a
    // misplaced sector shows. Offset 32 is word 8, stored as 0x5E77176D. Everything past 64 KiB
    // stays 0xFF.
    for (std::size_t i = 32; i + 4 <= std::min<std::size_t>(size, 64 * 1024); i += 4) {
        const auto word = static_cast<std::uint32_t>(i / 4);
        PutLe32(bytes, i, word ^ 0x5E771765U);
    }
    return bytes;
}

std::unique_ptr<Player> Player::Create(const std::string& dir, const CreateOptions& options,
                                       std::string& error) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
        error = "cannot create " + dir + ": " + ec.message();
        return nullptr;
    }
    if (fs::exists(fs::path(dir) / "state.json")) {
        error = dir + " already holds a virtual player";
        return nullptr;
    }
    std::unique_ptr<Player> player(new Player(dir));
    // Declared after player, so on a failed return the lock is released before the player that
    // holds the mutex is destroyed.
    const std::lock_guard lock(player->m_mutex);
    player->m_settings = options.settings;
    const Settings& s = player->m_settings;
    const std::uint32_t sys = s.systemSectorSize;
    const std::uint64_t imageSize = options.imageBytes;
    const std::uint64_t updaterSize = 96 * 1024 + 77;
    std::uint8_t number = 0;
    // Numbers drives in the order of the calls and rounds sizes up to whole sectors: 100001 bytes
    // with 512-byte sectors become 196 sectors, 100352 bytes.
    auto add = [&](std::uint8_t type, std::uint8_t tag, std::uint64_t size, std::uint32_t sector) {
        Drive d;
        d.number = number++;
        d.type = type;
        d.tag = tag;
        d.sizeBytes = (size + sector - 1) / sector * sector;
        d.sectorSize = sector;
        d.file = "drive-" + std::to_string(++player->m_fileCounter) + ".bin";
        return player->AddDrive(d, error) ? player->FindByNumber(d.number) : nullptr;
    };
    // Padding is needed because WriteDriveSectors drops a trailing part of a sector. With 512-byte
    // sectors the updater image of 98381 bytes grows to 98816, so its last 77 bytes reach the
    // drive too.
    auto writeImage = [&](OpenDrive* d, const std::vector<std::uint8_t>& bytes, const Version& v) {
        std::vector<std::uint8_t> padded(bytes);
        padded.resize(
            (bytes.size() + d->drive.sectorSize - 1) / d->drive.sectorSize * d->drive.sectorSize,
            0xFF);
        player->WriteDriveSectors(*d, 0, padded, false);
        d->drive.componentVersion = v;
        d->drive.productVersion = v;
    };
    // Added first, so it gets number 0 and the later drives count on from 1.
    if (options.withUpdaterDrive) {
        OpenDrive* updater = add(s.updaterDriveType, kTagUpdater, 512 * 1024, sys);
        if (updater == nullptr) {
            return nullptr;
        }
        writeImage(
            updater,
            MakeFirmwareImage(options.updaterVersion, options.updaterVersion, updaterSize, 0xFE),
            options.updaterVersion);
    }
    if (options.blankMedia) {
        // The erased flag is what lets HandleAllocate accept a first drive table.
        player->m_mediaErased = true;
    } else {
        const std::uint64_t systemBytes = imageSize * 115 / 100;
        // Each system drive is counted with one extra sector, which covers the rounding up in add.
        const std::uint64_t fixed = (options.withUpdaterDrive ? 512 * 1024 : 0) +
                                    3 * (systemBytes + sys) + s.janusDefaultBytes +
                                    s.settingsDefaultBytes;
        if (s.capacityBytes < fixed + (8ULL << 20)) {
            error = "capacity too small for the factory allocation (at least " +
                    std::to_string((fixed >> 20) + 9) + " MiB)";
            return nullptr;
        }
        OpenDrive* app1 = add(kDriveSystem, kTagApp1, systemBytes, sys);
        // Rounded down, so the rounding up in add leaves it unchanged and does not eat into the
        // other drives' space.
        const std::uint64_t dataBytes =
            (s.capacityBytes - fixed) / s.dataSectorSize * s.dataSectorSize;
        // Each add runs only if the one before succeeded, so the single test of app3 catches a
        // failure anywhere in the chain.
        OpenDrive* data = app1 ? add(kDriveData, kTagData, dataBytes, s.dataSectorSize) : nullptr;
        OpenDrive* janus = data ? add(kDriveHidden, kTagJanus, s.janusDefaultBytes, sys) : nullptr;
        OpenDrive* settings =
            janus ? add(kDriveHidden, kTagSettings, s.settingsDefaultBytes, sys) : nullptr;
        OpenDrive* app2 = settings ? add(kDriveSystem, kTagApp2, systemBytes, sys) : nullptr;
        OpenDrive* app3 = app2 ? add(kDriveSystem, kTagApp3, systemBytes, sys) : nullptr;
        if (app3 == nullptr) {
            return nullptr;
        }
        // Pointers move as drives are added; look them up again.
        std::uint32_t seed = 0x50;
        for (const std::uint8_t tag : {kTagApp1, kTagApp2, kTagApp3}) {
            // The seed goes up by one per drive, so the three images differ in their bodies
            // although size and versions are equal.
            writeImage(player->FindByTag(tag),
                       MakeFirmwareImage(options.firmwareVersion, options.firmwareVersion,
                                         imageSize, seed++),
                       options.firmwareVersion);
        }
        OpenDrive* settingsDrive = player->FindByTag(kTagSettings);
        player->WriteDriveSectors(
            *settingsDrive, 0,
            MakeSettingsBytes(static_cast<std::size_t>(settingsDrive->drive.sizeBytes)), false);
        // The licence store: its header and an erased body.
        OpenDrive* janusDrive = player->FindByTag(kTagJanus);
        std::vector<std::uint8_t> header(janusDrive->drive.sectorSize, 0xFF);
        std::fill(header.begin(), header.begin() + 32, 0);
        PutLe32(header, 16, 0x80071119);
        PutLe32(header, 20, 0x19082879);
        header[24] = 0x00;
        header[25] = 0x01;
        header[26] = 0x14;
        header[27] = 0x00;
        PutLe32(header, 28, static_cast<std::uint32_t>(janusDrive->drive.SectorCount()));
        player->WriteDriveSectors(*janusDrive, 0, header, false);
        OpenDrive* dataDrive = player->FindByTag(kTagData);
        // A FAT volume label holds 11 characters, so a longer product name is cut.
        if (!FormatDataDrive(*dataDrive->file, dataDrive->drive, options.fat32,
                             s.inquiryProduct.substr(0, 11), error)) {
            return nullptr;
        }
    }
    player->m_form = options.form;
    player->m_dirty = true;
    if (!player->SaveLocked(error)) {
        return nullptr;
    }
    return player;
}

}  // namespace rksim
