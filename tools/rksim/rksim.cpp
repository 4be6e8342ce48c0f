// rksim: create, show, change and fault virtual players; plug and unplug them.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "platform/sim/sim_host.h"
#include "sim/fat_volume.h"
#include "sim/player.h"
#include "sim/sim_state.h"

namespace {

using rksim::Form;

// Returns the exit status, so that a caller can print the message and leave main in one statement.
int Fail(const std::string& message) {
    std::cerr << "rksim: " << message << "\n";
    return 1;
}

// Takes exactly three numbers with dots, each up to 65535, and leaves v as it was when the text is
// refused.
bool ParseVersion(const std::string& text, rksim::Version& v) {
    unsigned a = 0, b = 0, c = 0;
    char extra = 0;
    // The extra %c catches trailing text: "1.0.5" converts three fields and passes, "1.0.5x"
    // converts four and "1.0" only two, so both fail. The range checks must stay ahead of the
    // casts to 16 bits below, where 65536 would turn into 0.
    if (std::sscanf(text.c_str(), "%u.%u.%u%c", &a, &b, &c, &extra) != 3 || a > 0xFFFF ||
        b > 0xFFFF || c > 0xFFFF) {
        return false;
    }
    v = {static_cast<std::uint16_t>(a), static_cast<std::uint16_t>(b),
         static_cast<std::uint16_t>(c)};
    return true;
}

// Applies the pairs in the order given and stops at the first refused one. Pairs before it stay
// applied in `settings`, so callers work on an object they can drop on failure: the options of a
// player not yet created, or a copy of the player's settings.
bool ApplySets(rksim::Settings& settings, const std::vector<std::string>& sets,
               std::string& error) {
    for (const auto& set : sets) {
        // Split at the first equals sign, so a value may hold further ones: "a=b=c" gives the key
        // "a" and the value "b=c". "a=" is passed on with an empty value.
        const auto eq = set.find('=');
        if (eq == std::string::npos) {
            error = "--set wants key=value, got '" + set + "'";
            return false;
        }
        if (!rksim::SetSetting(settings, set.substr(0, eq), set.substr(eq + 1), error)) {
            return false;
        }
    }
    return true;
}

// Prints a folder's entries depth first, each with its full path on the volume. A folder that
// cannot be listed is passed over without a message, as this only serves the display in Show.
void ListTree(const rksim::FatVolume& volume, const std::string& folder, int depth) {
    std::vector<rksim::FatEntry> entries;
    // Show starts at depth 0, so nine levels of folders are listed and anything deeper is left
    // out. The limit also ends the recursion on a volume whose folders lead back to themselves.
    if (depth > 8 || volume.List(folder, entries) != 0) {
        return;
    }
    for (const auto& e : entries) {
        // The root is the empty string, so its entries get no leading slash: "MUSIC" first, then
        // "MUSIC/a.mp3" one level down.
        const std::string path = folder.empty() ? e.name : folder + "/" + e.name;
        if (e.isDirectory) {
            std::printf("    %-40s <folder>\n", (path + "/").c_str());
            ListTree(volume, path, depth + 1);
        } else {
            std::printf("    %-40s %10llu\n", path.c_str(),
                        static_cast<unsigned long long>(e.size));
        }
    }
}

// The data volume of the player's first unit, or an error text.
std::unique_ptr<rksim::FatVolume> DataVolume(rksim::Player& player, rksim::LunBytes& bytes,
                                             std::string& error) {
    std::uint64_t sectors = 0;
    std::uint32_t sectorSize = 0;
    std::string file;
    // LunMedia also supplies the sector count and sector size, which the buffer for sector 0 and
    // the search for the volume's start below depend on.
    if (!player.LunMedia(0, sectors, sectorSize, file)) {
        error = "the player has no data drive";
        return nullptr;
    }
    // Sector 0 is read first because VolumeOffset works out from its content, and from the drive's
    // size, where the file system begins.
    std::vector<std::uint8_t> mbr(sectorSize);
    player.PeekLun(0, 0, mbr);
    auto volume =
        std::make_unique<rksim::FatVolume>(bytes, rk::VolumeOffset(mbr, sectors, sectorSize));
    // The figures themselves are not used. The query is the test for a readable FAT file system,
    // so a caller that gets a volume can go straight on to copying.
    rksim::FatFigures figures;
    if (volume->Query(figures) != 0) {
        error = "the data drive holds no FAT file system";
        return nullptr;
    }
    return volume;
}

// The volume's calls report errno values, such as the EEXIST that PutTree compares with, and the
// generic category is the one that holds the texts for those.
std::string Errno(int error) {
    return std::error_code(error, std::generic_category()).message();
}

// A host file or folder (with everything in it) into the volume at `to`.
int PutTree(rksim::FatVolume& volume, const std::filesystem::path& from, const std::string& to,
            std::string& error) {
    // With an error code is_directory does not throw, and it answers false for a path that does
    // not exist. Such a source therefore goes to CopyIn below, whose result becomes the error.
    std::error_code ec;
    if (std::filesystem::is_directory(from, ec)) {
        int rc = volume.MakeDirectory(to);
        // A folder that is already there is accepted, so putting a folder onto an existing one
        // merges the two instead of failing.
        if (rc != 0 && rc != EEXIST) {
            error = to + ": " + Errno(rc);
            return rc;
        }
        // The paths are collected first because a directory iterator gives them in no defined
        // order. Sorted, the same host folder is always copied in the same order.
        std::vector<std::filesystem::path> children;
        for (const auto& entry : std::filesystem::directory_iterator(from, ec)) {
            children.push_back(entry.path());
        }
        std::sort(children.begin(), children.end());
        for (const auto& child : children) {
            // The child keeps its host name under `to`: with `to` as "MUSIC", the file a.mp3 goes
            // to "MUSIC/a.mp3". The first failure ends the whole copy, the error text already
            // names the path concerned, and what was copied before it stays on the volume.
            rc = PutTree(volume, child, to + "/" + child.filename().string(), error);
            if (rc != 0) {
                return rc;
            }
        }
        return 0;
    }
    const int rc = volume.CopyIn(from.string(), to);
    if (rc != 0) {
        error = to + ": " + Errno(rc);
    }
    return rc;
}

// A volume file or folder (with everything in it) to the host at `to`.
int GetTree(const rksim::FatVolume& volume, const std::string& from,
            const std::filesystem::path& to, std::string& error) {
    // The volume is not asked what `from` is: if it can be listed it is taken as a folder,
    // otherwise as a file. A path that does not exist thus ends in CopyOut, which supplies the
    // error.
    std::vector<rksim::FatEntry> entries;
    if (volume.List(from, entries) == 0) {
        std::error_code ec;
        std::filesystem::create_directories(to, ec);
        for (const auto& e : entries) {
            // The empty string means the root here as in ListTree, so children of the root are
            // named without a leading slash. The host side gets the same tree below `to`.
            const std::string child = from.empty() ? e.name : from + "/" + e.name;
            const int rc = GetTree(volume, child, to / e.name, error);
            if (rc != 0) {
                return rc;
            }
        }
        return 0;
    }
    const int rc = volume.CopyOut(from, to.string());
    if (rc != 0) {
        error = from + ": " + Errno(rc);
    }
    return rc;
}

// Prints the player's own state first and the data volume last, because a player without a data
// drive or without a file system ends the report early with a note. Neither case is an error: an
// erased player is a valid one to show.
void Show(rksim::Player& player) {
    std::printf("player:      %s\n", player.Directory().c_str());
    std::printf("form:        %s\n", rksim::FormName(player.GetForm()));
    std::printf("media:       %s\n", player.MediaErased() ? "erased" : "allocated");
    std::printf("licence store: %s\n", player.JanusCorrupt() ? "corrupt" : "ok");
    std::printf("\nallocation table:\n");
    std::printf("  no  type tag   size(bytes)   sector  component  product    image\n");
    for (const auto& d : player.Drives()) {
        // The last column is chosen in this order: a data drive shows "-", whatever else is set;
        // then a torn image shows "torn", even if it has been written; only then does a written
        // run above zero decide between "written" and "blank".
        std::printf("  %2u  %4u 0x%02X %13llu %7u  %2u.%u.%-5u %2u.%u.%-5u %s\n", d.number, d.type,
                    d.tag, static_cast<unsigned long long>(d.sizeBytes), d.sectorSize,
                    d.componentVersion.major, d.componentVersion.minor, d.componentVersion.revision,
                    d.productVersion.major, d.productVersion.minor, d.productVersion.revision,
                    d.type == rksim::kDriveData ? "-"
                    : d.torn                    ? "torn"
                                                : (d.writtenRun > 0 ? "written" : "blank"));
    }
    const auto faults = player.Faults();
    std::printf("\nfaults:%s\n", faults.empty() ? " none" : "");
    for (const auto& f : faults) {
        std::printf("  %s on %s", rksim::FaultKindName(f.kind), rksim::FaultTargetName(f.target));
        // The operation code and sub-command are optional in a fault. They are printed only when
        // set, so that a fault without them does not look like one for code 0.
        if (f.opcode) {
            std::printf(" opcode 0x%X", *f.opcode);
        }
        if (f.sub) {
            std::printf(" sub 0x%02X", *f.sub);
        }
        std::printf(" nth %u times %u code 0x%04X bytes %llu (seen %u, fired %u)\n", f.nth, f.times,
                    f.deviceCode, static_cast<unsigned long long>(f.bytes), f.seen, f.fired);
    }
    std::printf("\nsettings:\n");
    for (const auto& [name, value] : rksim::ListSettings(player.GetSettings())) {
        std::printf("  %-22s %s\n", name.c_str(), value.c_str());
    }
    std::uint64_t sectors = 0;
    std::uint32_t sectorSize = 0;
    std::string file;
    std::printf("\ndata volume:\n");
    // The steps from here to the query are those of DataVolume, but a missing drive or file system
    // prints a note where DataVolume returns an error.
    if (!player.LunMedia(0, sectors, sectorSize, file)) {
        std::printf("  (no data drive)\n");
        return;
    }
    std::vector<std::uint8_t> mbr(sectorSize);
    player.PeekLun(0, 0, mbr);
    rksim::LunBytes bytes(player, 0);
    const rksim::FatVolume volume(bytes, rk::VolumeOffset(mbr, sectors, sectorSize));
    rksim::FatFigures figures;
    if (volume.Query(figures) != 0) {
        std::printf("  (no FAT file system)\n");
        return;
    }
    // Widened before multiplying, so that this product and the byte counts made from it below are
    // computed in 64 bits. For example, 512 bytes per sector and 32 sectors per cluster give
    // 16384, and 100000 free clusters then give 1638400000 bytes.
    const std::uint64_t cluster = std::uint64_t{figures.bytesPerSector} * figures.sectorsPerCluster;
    std::printf("  %s \"%s\", %llu of %llu bytes free, cluster %llu bytes\n",
                figures.fileSystem.c_str(), figures.label.c_str(),
                static_cast<unsigned long long>(figures.freeClusters * cluster),
                static_cast<unsigned long long>(figures.totalClusters * cluster),
                static_cast<unsigned long long>(cluster));
    ListTree(volume, "", 0);
}

}  // namespace

// Declares all subcommands, parses once, then runs the one that was given. `create` is handled on
// its own because it has no player to load; all the others share the load that follows it.
int main(int argc, char** argv) {
    CLI::App app{"rksim: virtual players for the updater"};
    // Options are "--name" on every system: a path such as /tmp/x is never read as one.
    app.allow_windows_style_options(false);
    // Exactly one subcommand must be given. That is why the subcommands can share variables such
    // as dir, sets, source and dest: only one of them fills these in a run.
    app.require_subcommand(1);

    // create
    auto* create = app.add_subcommand("create", "Create a factory-fresh player in DIR");
    std::string dir;
    std::string form = "hostlink";
    // The protocol and recovery texts stay empty unless given, and an empty one leaves the default
    // setting alone. The two versions have real defaults and are parsed in every `create`.
    std::string protocol, limitedProtocol, updaterProtocol, recovery, firmwareVersion = "1.0.5",
                                                                      updaterVersion = "1.0.2";
    std::uint64_t capacityMib = 64;
    // Taken from a default CreateOptions, so the default shown in the help cannot drift from the
    // one the library uses.
    std::uint64_t imageBytes = rksim::CreateOptions{}.imageBytes;
    bool blank = false, noUpdater = false, fat32 = false;
    std::vector<std::string> sets;
    create->add_option("dir", dir, "State directory")->required();
    create->add_option("--form", form, "Form on the bus")->capture_default_str();
    create->add_option("--protocol", protocol, "Protocol level of the normal firmware, e.g. 5.1");
    create->add_option("--limited-protocol", limitedProtocol, "Protocol level of limited firmware");
    create->add_option("--updater-protocol", updaterProtocol, "Protocol level of the updater");
    create->add_option("--capacity-mib", capacityMib, "Media capacity in MiB")
        ->capture_default_str();
    // Accepts 4096 bytes up to 256 MiB (268435456 bytes), both included. The bounds are written as
    // 64-bit values to match the option's type.
    create
        ->add_option("--image-bytes", imageBytes,
                     "Size of each factory application image (its drive is 15 % larger)")
        ->capture_default_str()
        ->check(CLI::Range(std::uint64_t{4096}, std::uint64_t{256} << 20));
    create->add_option("--recovery", recovery, "Boot ROM form of the chip: recovery (bulk) or hid");
    create->add_option("--firmware-version", firmwareVersion, "Version of the factory images")
        ->capture_default_str();
    create->add_option("--updater-version", updaterVersion, "Version of the updater drive")
        ->capture_default_str();
    create->add_flag("--blank", blank, "Erased media: no allocation, no file system");
    create->add_flag("--no-updater", noUpdater, "No updater drive");
    create->add_flag("--fat32", fat32, "FAT32 data volume (FAT16 otherwise)");
    create->add_option("--set", sets, "Any setting: key=value (repeatable)");

    // show
    auto* show = app.add_subcommand("show", "Show a player's state");
    show->add_option("dir", dir, "State directory")->required();

    // change
    auto* change = app.add_subcommand("change", "Change a player");
    std::string changeForm, janus;
    // -1 means the option was not given. The range check below admits only 0 to 255, so a user
    // cannot enter it, and tag 0 remains usable.
    int corruptTag = -1;
    change->add_option("dir", dir, "State directory")->required();
    change->add_option("--form", changeForm, "Put the player straight into this form");
    change->add_option("--set", sets, "Any setting: key=value (repeatable)");
    change->add_option("--janus-corrupt", janus, "Licence store status: true or false");
    change
        ->add_option("--corrupt-image", corruptTag,
                     "Mark the image on the drive with this tag torn")
        ->check(CLI::Range(0, 255));

    // fault
    auto* fault = app.add_subcommand("fault", "Add a fault (or clear them all)");
    // The numeric options of a fault are kept as text for two reasons: an empty text tells "not
    // given" from 0, and ParseNumber can take hexadecimal as well as decimal.
    std::string kind = "device-error", target = "scsi", opcode, sub, code, bytes;
    std::uint32_t nth = 1, times = 1;
    bool clear = false;
    fault->add_option("dir", dir, "State directory")->required();
    fault
        ->add_option("--kind", kind,
                     "device-error, transport-error, timeout, unplug-after-bytes, "
                     "corrupt-read, refuse-reset, lock-refused")
        ->capture_default_str();
    fault->add_option("--target", target, "scsi, bulk, hid, mtp, volume")->capture_default_str();
    fault->add_option("--opcode", opcode, "SCSI operation code or MTP operation (0x.. or decimal)");
    fault->add_option("--sub", sub, "Vendor sub-command (CDB byte 1)");
    fault->add_option("--nth", nth, "Fire at the nth matching command")->capture_default_str();
    fault->add_option("--times", times, "How many times it fires (0 = always)")
        ->capture_default_str();
    fault->add_option("--code", code, "Device code (sense) or MTP response code");
    fault->add_option("--bytes", bytes, "Bytes before the unplug");
    fault->add_flag("--clear", clear, "Remove every fault");

    auto* plug = app.add_subcommand("plug", "Cable in: the player powers up and boots");
    plug->add_option("dir", dir, "State directory")->required();
    auto* unplug = app.add_subcommand("unplug", "Cable out");
    unplug->add_option("dir", dir, "State directory")->required();

    // put / get: files of the data volume, as a desktop copies them onto the mounted player
    std::string source, dest;
    auto* put = app.add_subcommand("put", "Copy a host file or folder onto the data volume");
    put->add_option("dir", dir, "State directory")->required();
    put->add_option("source", source, "Host file or folder")->required();
    put->add_option("dest", dest, "Path on the volume (folders made as needed)")->required();
    auto* get = app.add_subcommand("get", "Copy a file or folder of the data volume to the host");
    get->add_option("dir", dir, "State directory")->required();
    get->add_option("source", source, "Path on the volume (\"\" for all of it)")->required();
    get->add_option("dest", dest, "Host file or folder")->required();

    // Returns from main on a parsing error or a request for help, so exactly one of the parsed()
    // tests below holds.
    CLI11_PARSE(app, argc, argv);

    std::string error;
    if (create->parsed()) {
        rksim::CreateOptions options;
        auto& s = options.settings;
        // MiB to bytes: the default of 64 becomes 67108864. It is set before the --set pairs are
        // applied, so those have the last word on the settings.
        s.capacityBytes = capacityMib << 20;
        const auto parsedForm = rksim::FormFromName(form);
        if (!parsedForm) {
            return Fail("unknown form '" + form + "'");
        }
        options.form = *parsedForm;
        // Each condition calls SetSetting only when its option has a value, and the first refusal
        // ends the chain with its text in `error`. ApplySets stands last on purpose, so a --set
        // pair is applied after the named options.
        if ((!protocol.empty() && !rksim::SetSetting(s, "hostlinkProtocol", protocol, error)) ||
            (!limitedProtocol.empty() &&
             !rksim::SetSetting(s, "limitedProtocol", limitedProtocol, error)) ||
            (!updaterProtocol.empty() &&
             !rksim::SetSetting(s, "updaterProtocol", updaterProtocol, error)) ||
            (!recovery.empty() && !rksim::SetSetting(s, "recoveryForm", recovery, error)) ||
            !ApplySets(s, sets, error)) {
            return Fail(error);
        }
        if (!ParseVersion(firmwareVersion, options.firmwareVersion) ||
            !ParseVersion(updaterVersion, options.updaterVersion)) {
            return Fail("versions are written like 1.0.5");
        }
        options.blankMedia = blank;
        options.imageBytes = imageBytes;
        // The option is phrased as a refusal and the field as a wish, hence the negation: without
        // --no-updater the player gets its updater drive.
        options.withUpdaterDrive = !noUpdater;
        options.fat32 = fat32;
        auto player = rksim::Player::Create(dir, options, error);
        if (!player) {
            return Fail(error);
        }
        std::printf("created a %s player in %s\n", rksim::FormName(player->GetForm()), dir.c_str());
        return 0;
    }

    // All the remaining subcommands need an existing player, so a folder that cannot be loaded
    // ends them here with the reason.
    auto player = rksim::Player::Load(dir, error);
    if (!player) {
        return Fail(error);
    }
    if (show->parsed()) {
        Show(*player);
    } else if (change->parsed()) {
        // The pairs are tried on a copy. If one is refused, SetSettings is not reached and the
        // player's settings stay as they were; otherwise they are handed over all at once.
        rksim::Settings settings = player->GetSettings();
        if (!ApplySets(settings, sets, error) || !player->SetSettings(settings, error)) {
            return Fail(error);
        }
        // The changes run in a fixed order: settings, form, licence store, image. Each is handed
        // to the player before the next option is looked at, and an option that was left out
        // changes nothing.
        if (!changeForm.empty()) {
            const auto f = rksim::FormFromName(changeForm);
            if (!f) {
                return Fail("unknown form '" + changeForm + "'");
            }
            player->SetForm(*f);
        }
        // Kept as text rather than a flag because there are three cases: set to true, set to
        // false, and empty for no change.
        if (!janus.empty()) {
            if (janus != "true" && janus != "false") {
                return Fail("--janus-corrupt wants true or false");
            }
            player->SetJanusCorrupt(janus == "true");
        }
        // The test for 0 or more skips the -1 of an absent option before the cast, which would
        // otherwise turn it into tag 255.
        if (corruptTag >= 0 && !player->CorruptImage(static_cast<std::uint8_t>(corruptTag))) {
            return Fail("no drive with that tag");
        }
    } else if (fault->parsed()) {
        // --clear wins over everything else on the line: the other fault options are not even
        // checked.
        if (clear) {
            player->ClearFaults();
            return 0;
        }
        rksim::Fault f;
        // Both names have defaults, so a plain `fault` adds a device error on the scsi target at
        // the first matching command, firing once.
        const auto k = rksim::FaultKindFromName(kind);
        const auto t = rksim::FaultTargetFromName(target);
        if (!k || !t) {
            return Fail("unknown fault kind or target");
        }
        f.kind = *k;
        f.target = *t;
        f.nth = nth;
        f.times = times;
        // Scratch space for the numbers below. Each is parsed with the largest value its field can
        // hold, so the casts lose nothing: 0xFF for the sub-command byte, 0xFFFF for the 16-bit
        // codes.
        std::uint64_t value = 0;
        if (!opcode.empty()) {
            if (!rksim::ParseNumber(opcode, 0xFFFF, value)) {
                return Fail("bad --opcode");
            }
            // Set only when the option was given; otherwise the field stays empty, which is how
            // Show knows to leave it out.
            f.opcode = static_cast<std::uint16_t>(value);
        }
        if (!sub.empty()) {
            if (!rksim::ParseNumber(sub, 0xFF, value)) {
                return Fail("bad --sub");
            }
            f.sub = static_cast<std::uint8_t>(value);
        }
        if (!code.empty()) {
            if (!rksim::ParseNumber(code, 0xFFFF, value)) {
                return Fail("bad --code");
            }
            f.deviceCode = static_cast<std::uint16_t>(value);
        }
        if (!bytes.empty()) {
            // The byte count may use the full 64 bits, so it is parsed straight into its field
            // without a cast.
            if (!rksim::ParseNumber(bytes, ~0ULL, f.bytes)) {
                return Fail("bad --bytes");
            }
        }
        // The number of faults a player holds is limited, and a full list is reported instead of
        // dropping an older fault.
        if (!player->AddFault(f)) {
            return Fail("the player holds " + std::to_string(rksim::Player::kMaxFaults) +
                        " faults already; clear them first");
        }
    } else if (plug->parsed()) {
        player->Plug(0);
        // The form is read after plugging in, so the line shows what the player is once it has
        // booted.
        std::printf("%s\n", rksim::FormName(player->GetForm()));
    } else if (unplug->parsed()) {
        player->Unplug();
    } else if (put->parsed() || get->parsed()) {
        // `lun` is declared before `volume`, so it is destroyed after it. Keep that order, because
        // the volume is built on these bytes.
        rksim::LunBytes lun(*player, 0);
        auto volume = DataVolume(*player, lun, error);
        if (!volume) {
            return Fail(error);
        }
        if (put->parsed()) {
            // The folders on the way, as a desktop's copy makes them.
            std::string path;
            // The part before the last slash, or nothing if there is none: "MUSIC/A/b.mp3" gives
            // "MUSIC/A", while "b.mp3" gives an empty text and the loop below does not run.
            const std::string parent = dest.substr(
                0, dest.find_last_of('/') == std::string::npos ? 0 : dest.find_last_of('/'));
            std::size_t start = 0;
            // Adds one name per round, as a folder can only be made inside one that exists: for
            // "MUSIC/A" first "MUSIC", then "MUSIC/A".
            while (start < parent.size()) {
                const std::size_t slash = parent.find('/', start);
                const std::size_t end = slash == std::string::npos ? parent.size() : slash;
                path += (path.empty() ? "" : "/") + parent.substr(start, end - start);
                // The result is not looked at, since a folder that is already there is an ordinary
                // case. Whether the copy worked is decided by PutTree.
                volume->MakeDirectory(path);
                // Steps over the slash. After the last name this is one past the length of the
                // text, which ends the loop.
                start = end + 1;
            }
            if (PutTree(*volume, source, dest, error) != 0) {
                return Fail(error);
            }
        } else if (GetTree(*volume, source, dest, error) != 0) {
            // An empty source starts GetTree at the root, which copies the whole volume into the
            // host folder `dest`.
            return Fail(error);
        }
    }
    return 0;
}
