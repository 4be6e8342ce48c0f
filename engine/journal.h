// The journal of an update run: one small text file beside the player's saves that says which
// player the run was for, how far it got, and what the saves hold. It is written whole (the
// host's file write is all or nothing and flushed) before every step that erases or writes the
// player, so that a run cut short by an unplug, a crash or a power cut can be finished at the
// next start with the user's settings and licence files.
//
// The file is read back as outside input: its size, every line, count, number and name are
// bounded, a version it does not know is refused, and a damaged file (any change shows in its
// closing digest) decodes to an error, never to a partial journal.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/update_options.h"
#include "framework/result.h"
#include "protocol/allocation_table.h"

// How far a run got; each phase is written once the step before it was done.
enum class RkJournalPhase : std::uint8_t {
    kStarted = 1,           // nothing erased; the saves may be partial
    kSaved = 2,             // the saves are whole (files listed with digests); erasing may start
    kErased = 3,            //
    kAllocated = 4,         // the new allocation is set ("after" holds it)
    kDownloaded = 5,        // the images are written and verified
    kSettingsRestored = 6,  // the settings drive holds the save again
    kFormatted = 7,         //
    kLicencesRestored = 8,  //
    kFinished = 9,          // the run ended well; the saves may go
};

std::string_view RkJournalPhaseName(RkJournalPhase phase);

// One file of the saves, relative to the save folder ("settings.bin", "HDS/DRM/LICENSE2.HDS").
struct RkJournalFile {
    std::string path;
    std::uint64_t size = 0;
    std::uint64_t digest = 0;
    bool operator==(const RkJournalFile&) const = default;
};

// One image the run writes: the drive's tag, the payload's size and fingerprint (the image
// component's; a record for the reader, compared with nothing).
struct RkJournalImage {
    std::uint8_t tag = 0;
    std::uint64_t size = 0;
    std::uint64_t digest = 0;
    bool operator==(const RkJournalImage&) const = default;
};

struct RkRunJournal {
    static constexpr std::uint32_t kVersion = 1;
    // Bounds of the file and of what it lists.
    static constexpr std::size_t kMaxBytes = 16 << 20;  // room for a data area's file list
    static constexpr std::size_t kMaxLine = 1024;
    static constexpr std::size_t kMaxFiles = 65536;
    static constexpr std::size_t kMaxImages = 32;
    static constexpr std::size_t kMaxSerial = 128;

    std::string serial;  // the save folder's name for the player (its serial number)
    std::uint16_t chipId = 0;
    RkUpdateOptions options = 0;
    RkJournalPhase phase = RkJournalPhase::kStarted;
    std::vector<AllocationEntry> before;  // the player's table when the run began
    std::vector<AllocationEntry> after;   // the table the run set
    std::vector<RkJournalImage> images;
    std::vector<RkJournalFile> saved;

    bool operator==(const RkRunJournal&) const = default;
};

// The journal's file name inside the player's save folder.
inline constexpr std::string_view kRkJournalFileName = "journal.txt";

// A 64-bit FNV-1a digest; `seed` continues an earlier one.
inline constexpr std::uint64_t kRkDigestSeed = 0xCBF29CE484222325ULL;
std::uint64_t RkDigest(std::span<const std::uint8_t> bytes, std::uint64_t seed = kRkDigestSeed);

// The journal as its file's bytes. A journal the decoder would refuse (a name with a line break,
// more entries than the bounds) gives RKERR_INVALID_REQUEST and no bytes.
RkResult RkEncodeJournal(const RkRunJournal& journal, std::vector<std::uint8_t>* out);
// Reads a journal file. Anything but a whole, undamaged journal of a known version is
// RKERR_FW_FILE_READ with the reason in `why`; `out` is then left as it was.
RkResult RkDecodeJournal(std::span<const std::uint8_t> bytes, RkRunJournal* out, std::string* why);
