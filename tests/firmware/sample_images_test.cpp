/*
 * Runs each sample image through AnalyseImage and compares the outcome with the facts stored
 * beside its bytes, then compares the test samples with their copies on disk. Expected values
 * travel with the sample, so a new one is covered without changes here.
 */
#include "firmware/gen/sample_images.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "firmware/fw_image.h"

namespace rk {
namespace {

// Every sample, good or broken, reads back with the facts it was made to show.
TEST(SampleImages, ReadBackAsIntended) {
    auto all = ProductSampleImages();
    for (auto& image : TestSampleImages()) {
        all.push_back(std::move(image));
    }
    for (const RkSampleImage& sample : all) {
        SCOPED_TRACE(sample.name);
        const RkImageInfo info = AnalyseImage(sample.bytes, RkTextSource::kFile);
        EXPECT_EQ(info.header.format, sample.detected);
        EXPECT_EQ(info.format, sample.format);
        EXPECT_EQ(info.product, CRkVersionInfo(sample.product.major, sample.product.minor,
                                               sample.product.revision));
        EXPECT_EQ(info.component, CRkVersionInfo(sample.component.major, sample.component.minor,
                                                 sample.component.revision));
        EXPECT_EQ(info.header.flags, sample.flags);
        EXPECT_EQ(info.payloadOffset, sample.payloadOffset);
        EXPECT_EQ(info.payloadSize, sample.payloadSize);
        // Only usable samples have their result code checked, but the fields above must match for
        // broken ones too, so analysis has to fill them in even when it reports an error.
        if (sample.usable) {
            EXPECT_EQ(info.result, RKERR_SUCCESS);
        }
    }
}

// The build wrote the same bytes to disk.
TEST(SampleImages, BuildWroteThem) {
    const std::filesystem::path dir = RK_FW_IMAGE_DIR;
    for (const RkSampleImage& sample : TestSampleImages()) {
        std::ifstream in(dir / "testimages" / sample.name, std::ios::binary);
        ASSERT_TRUE(in) << sample.name;
        // Stream-buffer iterators take raw bytes; formatted extraction would skip those that look
        // like whitespace.
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        EXPECT_EQ(bytes, sample.bytes) << sample.name;
    }
}

}  // namespace
}  // namespace rk
