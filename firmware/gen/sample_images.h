// The images this project makes for itself: the two product images bound into the program
// ("firmware.sb", "updater.sb") and a set of test images in every container form, good and
// broken, each with the facts it is meant to show. The build writes them all to disk; tests and
// the image inspector read them back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "firmware/image_writer.h"

namespace rk {

struct RkSampleImage {
    std::string name;                 // file name
    std::vector<std::uint8_t> bytes;  // the whole image
    // What a reader should find (file scan).
    RkImageFormat detected = FormatText;  // header detection: 1, 6 or 7
    RkImageFormat format = FormatText;    // after the payload is taken: 1, 2 or 4
    RkVersionTriple product;
    RkVersionTriple component;
    std::uint16_t flags = 0;
    std::uint64_t payloadOffset = 0;
    std::uint64_t payloadSize = 0;
    bool usable = true;  // a good image, or a broken one
};

// The product images, bound into the program by the build.
std::vector<RkSampleImage> ProductSampleImages();
// Small images in each layout, text-prefixed in both line orders, and broken ones.
std::vector<RkSampleImage> TestSampleImages();

}  // namespace rk
