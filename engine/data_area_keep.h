// The files of the data area through a run that must format it although the user did not ask
// for the format (a new allocation, an erase that needs a format, a corrupt licence store):
// every file and folder of the data volume is copied to this player's save folder first, each
// file listed with its size and digest in the run's journal; after the format they are copied
// back and each is read back against its digest. The copies go only when the whole run has
// finished, like every other save, so a cut anywhere loses nothing: a cut before the erase
// leaves the player as it was, a later one is resumed from the copies.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"

// What keeping the data area's files takes, found before anything is erased.
struct RkDataAreaSurvey {
    std::uint32_t files = 0;
    std::uint32_t folders = 0;
    std::uint64_t bytes = 0;       // the files' bytes
    std::uint64_t hostNeeded = 0;  // room the copies need on the host, margin included
    std::uint64_t hostFree = 0;    // room the host reports
    std::uint64_t areaNeeded = 0;  // room the files take on the new data area
    std::uint64_t areaSize = 0;    // room the new data area offers (estimated from the allocation)
    // Empty when the files can be kept; otherwise why not, as a sentence's end for the log.
    std::string why;
    bool Keepable() const { return why.empty(); }
};

// The folder of the copies inside the player's save folder.
inline constexpr std::string_view kRkKeptFolderName = "DATA";
// Bounds of what is kept (the volume is outside input): a longer path, a larger file or more
// files than these cannot be kept, and the run then asks or stops before it erases.
inline constexpr std::uint64_t kRkMaxKeptFileBytes = 256ull << 20;
inline constexpr std::size_t kRkMaxKeptPath = 900;
inline constexpr std::uint32_t kRkMaxKeptFiles = 60000;
inline constexpr int kRkMaxKeptDepth = 32;

// One entry below the volume's root ('/' separated path).
struct RkVolumeEntry {
    std::string path;
    std::uint64_t size = 0;
    bool isDirectory = false;
};

// Every file and folder below the volume's root, each folder before what it holds. False with
// `why` set when the volume cannot be listed whole or goes past the bounds above.
bool RkListVolumeTree(rk::IRkHost& host, char letter, std::vector<RkVolumeEntry>* out,
                      std::string* why);

// Every folder below `folder`/`relative` of the host (no links, at most kRkMaxKeptDepth deep and
// kRkMaxKeptFiles in all), each before what it holds, relative to `folder`.
void RkListHostFolders(rk::IRkHost& host, const std::string& folder, const std::string& relative,
                       int depth, std::vector<std::string>* out);

// The room copies of `bytes` need on the host: the bytes, a twentieth more, and 64 MiB, so
// that the machine is not left without room for its own work.
std::uint64_t RkHostRoomNeeded(std::uint64_t bytes);

// "812 KiB", "3.4 MiB", "1.2 GiB".
std::string RkSizeText(std::uint64_t bytes);

// Whether a file of the data volume stays out of the copies: SETTINGS.DAT in the root (the run
// removes it), and the licence files when they are saved on their own (`licencesSaved`).
bool RkLeftOutOfKeep(std::string_view path, bool licencesSaved);
