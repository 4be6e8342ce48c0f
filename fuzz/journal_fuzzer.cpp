// Feeds arbitrary bytes to the update journal's decoder: a journal it accepts keeps within its
// bounds, names only paths inside the save folder, and writes back to bytes that decode to the
// same journal.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "engine/journal.h"

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    RkRunJournal journal;
    std::string why;
    const RkResult rc = RkDecodeJournal(std::span<const std::uint8_t>(data, size), &journal, &why);
    if (rc != RKERR_SUCCESS) {
        Check(rc == RKERR_FW_FILE_READ && !why.empty() && journal == RkRunJournal{});
        return 0;
    }
    Check(journal.before.size() <= AllocationTable::kMaxEntries &&
          journal.after.size() <= AllocationTable::kMaxEntries &&
          journal.images.size() <= RkRunJournal::kMaxImages &&
          journal.saved.size() <= RkRunJournal::kMaxFiles);
    for (const RkJournalFile& f : journal.saved) {
        Check(!f.path.empty() && f.path.front() != '/' && f.path.find("..") != 0 &&
              f.path.find("/../") == std::string::npos);
    }
    std::vector<std::uint8_t> again;
    Check(RkEncodeJournal(journal, &again) == RKERR_SUCCESS);
    RkRunJournal back;
    Check(RkDecodeJournal(again, &back, &why) == RKERR_SUCCESS && back == journal);
    return 0;
}
