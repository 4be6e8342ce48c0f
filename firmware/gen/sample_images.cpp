#include "firmware/gen/sample_images.h"

#include <string>
#include <utility>

namespace rk {
namespace {

constexpr RkVersionTriple kProductRelease{2, 4, 117};

RkSampleImage HeaderSample(std::string name, const RkHeaderFields& fields, std::uint64_t seed,
                           std::size_t bodySize) {
    RkSampleImage sample;
    sample.name = std::move(name);
    sample.bytes = BuildHeaderImage(fields, DeterministicBytes(seed, bodySize));
    sample.detected = fields.layout;
    sample.format = FormatWhole;
    sample.product = fields.product;
    sample.component = fields.component;
    sample.flags = fields.layout == FormatHeaderV2 ? fields.flags : 0;
    sample.payloadOffset = 0;
    sample.payloadSize = sample.bytes.size();
    return sample;
}

RkSampleImage TextSample(std::string name, const std::vector<std::string>& lines,
                         RkVersionTriple product, RkVersionTriple component, std::uint64_t seed,
                         std::size_t payloadSize) {
    RkSampleImage sample;
    sample.name = std::move(name);
    sample.bytes = BuildTextImage(lines, "\r\n", DeterministicBytes(seed, payloadSize));
    sample.detected = FormatText;
    sample.format = FormatTextPayload;
    sample.product = product;
    sample.component = component;
    sample.payloadSize = payloadSize;
    sample.payloadOffset = sample.bytes.size() - payloadSize;
    return sample;
}

}  // namespace

std::vector<RkSampleImage> ProductSampleImages() {
    std::vector<RkSampleImage> images;
    // The application image: the feature word asks the player to keep its licence data.
    images.push_back(HeaderSample(
        "firmware.sb", {FormatHeaderV2, "RKMP", 0x0100, kProductRelease, kProductRelease}, 0xF1,
        1'250'000));
    images.push_back(HeaderSample(
        "updater.sb", {FormatHeaderV2, "RKMP", 0x0000, kProductRelease, {2, 1, 9}}, 0xA7, 300'000));
    return images;
}

std::vector<RkSampleImage> TestSampleImages() {
    std::vector<RkSampleImage> images;
    images.push_back(HeaderSample("v2-1.1.3.sb",
                                  {FormatHeaderV2, "RKMP", 0x0100, {1, 1, 3}, {1, 1, 3}}, 1, 4001));
    images.push_back(HeaderSample(
        "v2-5.0.968.sb", {FormatHeaderV2, "RKMP", 0x0001, {5, 0, 968}, {5, 0, 970}}, 2, 4001));
    images.push_back(
        HeaderSample("v1-rkmp.sb", {FormatHeaderV1, "RKMP", 0, {1, 2, 3}, {4, 5, 6}}, 3, 2000));
    images.push_back(
        HeaderSample("v1-rsrc.sb", {FormatHeaderV1, "RSRC", 0, {3, 0, 12}, {3, 0, 1}}, 4, 2000));

    images.push_back(TextSample("text-product-first.sb",
                                {"HALCYRA application image", "Product Version: 1.2.3",
                                 "Component Version: 1.2.40", "Built for VRX-D210"},
                                {1, 2, 3}, {1, 2, 40}, 5, 4097));
    images.push_back(TextSample("text-component-first.sb",
                                {"Component Version: 7.0.2", "Product Version:  7.1.0"}, {7, 1, 0},
                                {7, 0, 2}, 6, 4097));

    // Broken images.
    {
        // Starts like a header but ends before the 96 bytes are complete.
        RkHeaderFields fields{FormatHeaderV2, "RKMP", 0x0100, {1, 0, 0}, {1, 0, 0}};
        RkSampleImage sample;
        sample.name = "short-header.sb";
        sample.bytes = BuildHeaderImage(fields, {});
        sample.bytes.resize(60);
        sample.format = FormatWhole;
        sample.payloadSize = 60;
        sample.usable = false;
        images.push_back(std::move(sample));
    }
    {
        RkSampleImage sample =
            TextSample("text-no-marker.sb", {"Product Version: 1.0.0", "Component Version: 1.0.1"},
                       {1, 0, 0}, {1, 0, 1}, 7, 1000);
        // Drop the 0x1A "RKMP" marker: the lines stay, the payload is no longer found.
        sample.bytes.erase(
            sample.bytes.begin() +
                static_cast<std::ptrdiff_t>(sample.payloadOffset - kTextPayloadMarker.size()),
            sample.bytes.begin() + static_cast<std::ptrdiff_t>(sample.payloadOffset));
        sample.format = FormatText;
        sample.payloadOffset = 0;
        sample.payloadSize = 0;
        sample.usable = false;
        images.push_back(std::move(sample));
    }
    {
        // A line longer than a file line may be ends the scan before the versions.
        RkSampleImage sample = TextSample(
            "text-long-line.sb",
            {std::string(120, '='), "Product Version: 1.0.0", "Component Version: 1.0.1"},
            {0, 0, 0}, {0, 0, 0}, 8, 1000);
        sample.format = FormatWhole;
        sample.payloadOffset = 0;
        sample.payloadSize = sample.bytes.size();
        sample.usable = false;
        images.push_back(std::move(sample));
    }
    {
        RkSampleImage sample;
        sample.name = "empty.sb";
        sample.format = FormatWhole;
        sample.usable = false;
        images.push_back(std::move(sample));
    }
    {
        // A header whose product minor field holds nibbles that are not decimal digits.
        RkSampleImage sample = HeaderSample(
            "v2-not-bcd.sb", {FormatHeaderV2, "RKMP", 0, {1, 0, 0}, {1, 0, 0}}, 9, 100);
        sample.bytes[68] = 0x00;
        sample.bytes[69] = 0xAF;  // digits 0, 0, 10, 15: read as 115
        sample.product.minor = 115;
        sample.usable = false;
        images.push_back(std::move(sample));
    }
    return images;
}

}  // namespace rk
