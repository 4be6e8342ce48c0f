// What the boot-ROM devices need of the updater image they download: its load result, whether a
// binary or text-prefixed container was recognised, the payload size and the payload bytes,
// padded with 0xFF past the end. The firmware component provides it; tests give small images
// held in memory.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "framework/byte_array.h"
#include "framework/result.h"

class IRkDownloadImage {
public:
    virtual ~IRkDownloadImage() = default;
    // 0 when the image loaded; otherwise the image's own result code.
    virtual RkResult GetLoadResult() const = 0;
    // False while no container was recognised (nothing usable to download).
    virtual bool IsUsable() const = 0;
    virtual std::uint64_t GetPayloadSize() const = 0;
    // Fills `destination` from payload byte `offset` on, at most `length` bytes; positions past
    // the payload's end become 0xFF.
    virtual RkResult ReadPadded(std::uint64_t offset, std::uint32_t length,
                                CRkByteArray& destination) const = 0;
};

// Creates the image of a drive-table entry; null when it cannot be created. The engine's
// factory makes a firmware component in the user's language.
using RkDownloadImageFactory = std::function<std::unique_ptr<IRkDownloadImage>(std::uint8_t)>;
