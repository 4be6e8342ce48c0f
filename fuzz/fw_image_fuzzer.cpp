// Feeds arbitrary bytes to the image parser (as a file and as a bound image) and to the
// firmware-map decoder, and checks that every answer stays inside the input.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "firmware/fw_image.h"
#include "firmware/product_records.h"

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    for (rk::RkTextSource source : {rk::RkTextSource::kFile, rk::RkTextSource::kResource}) {
        const rk::RkImageInfo info = rk::AnalyseImage(bytes, source);
        Check(info.payloadOffset <= size && info.payloadSize <= size - info.payloadOffset);
        Check(info.result != RKERR_SUCCESS || info.payloadSize > 0);
        Check(info.result == RKERR_SUCCESS || info.result == RKERR_FW_FILE_OPEN ||
              info.result == RKERR_FW_FILE_READ);
        if (info.header.format != rk::FormatText) {
            Check(size >= rk::kImageHeaderSize && info.versionState == rk::kVersionsBoth &&
                  info.format == rk::FormatWhole);
        }
    }

    // The same bytes as a firmware map: a count, then the record.
    if (size >= 4) {
        const std::uint32_t count =
            data[0] | data[1] << 8 | data[2] << 16 | static_cast<std::uint32_t>(data[3]) << 24;
        std::vector<rk::RkFirmwareMapEntry> map;
        if (rk::ParseFirmwareMap(bytes.subspan(4), count, &map) == RKERR_SUCCESS) {
            Check(map.size() == count);
            Check(std::uint64_t{count} * rk::kFirmwareMapEntrySize <= size - 4);
        } else {
            Check(map.empty());
        }
    }
    return 0;
}
