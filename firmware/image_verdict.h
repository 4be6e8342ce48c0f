// Whether an image is one the updater may send, and why not: the one judgement that the image
// inspector shows and the update run applies before it erases or writes anything.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "firmware/fw_image.h"

namespace rk {

struct RkImageVerdict {
    std::vector<std::string> problems;  // why it is not usable; empty: usable
    std::vector<std::string> notes;     // worth knowing, not fatal
    bool Usable() const { return problems.empty(); }
};

// The verdict on an image of `size` bytes that AnalyseImage (or AnalyseHeaderImage) described.
// Without a header or version text an image would go to the player as version 0.0.0, whatever
// it holds (a file of 0xFF bytes, a file of another kind): that is no image of this product.
RkImageVerdict JudgeImage(const RkImageInfo& info, std::uint64_t size);

}  // namespace rk
