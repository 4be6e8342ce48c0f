#include "tools/rkfwinfo/image_report.h"

#include <gtest/gtest.h>

#include <map>

#include "firmware/gen/sample_images.h"

namespace rk {
namespace {

std::map<std::string, RkSampleImage> Samples() {
    std::map<std::string, RkSampleImage> all;
    // The by-value copy matters: elements of the braced list are const, and the images could not
    // be moved out of them.
    for (auto list : {ProductSampleImages(), TestSampleImages()}) {
        for (auto& image : list) {
            // emplace() keeps the first entry for a name, so a product sample wins over a test
            // sample that has the same name.
            all.emplace(image.name, std::move(image));
        }
    }
    return all;
}

RkImageReport Describe(const RkSampleImage& sample) {
    return DescribeImage(sample.name, sample.bytes, RkTextSource::kFile);
}

// The problem list must be empty exactly when the image is usable. A remark that leaves an image
// usable therefore has to go into the notes.
TEST(ImageReport, UsableOnlyForGoodImages) {
    for (const auto& [name, sample] : Samples()) {
        const RkImageReport report = Describe(sample);
        EXPECT_EQ(report.usable, sample.usable) << name;
        EXPECT_EQ(report.problems.empty(), sample.usable) << name;
    }
}

TEST(ImageReport, TextShowsTheFacts) {
    const auto samples = Samples();
    struct Case {
        const char* name;
        std::vector<std::string> lines;
    };
    // Each expected line is looked up as a substring, so order is not checked, while leading
    // spaces and "\n" pin the columns and the line end where given. The bracketed short version is
    // the major number and a two-digit minor: 002.004.117 gives 2.04, and revisions 968 and 970
    // both give 5.00.
    const Case cases[] = {
        {"firmware.sb",
         {"firmware.sb: usable image\n", "  layout:             second header layout\n",
          "  signature:          \"RKMP\" + \"kvln\"\n",
          "  product version:    002.004.117 (2.04)\n",
          "  component version:  002.004.117 (2.04)\n", "  firmware flags:     0x0100\n",
          "  payload:            offset 0, 1250096 bytes (the whole image)\n"}},
        {"v2-5.0.968.sb",
         {"product version:    005.000.968 (5.00)\n", "component version:  005.000.970 (5.00)\n",
          "firmware flags:     0x0001\n"}},
        {"v1-rsrc.sb",
         {"layout:             first header layout\n", "signature:          \"RSRC\"\n",
          "product version:    003.000.012 (3.00)\n"}},
        {"text-component-first.sb",
         {"layout:             text-prefixed\n", "product version:    007.001.000 (7.01)\n",
          "component version:  007.000.002 (7.00)\n",
          "payload:            offset 56, 4097 bytes (behind the text preamble)\n"}},
        {"short-header.sb",
         {"NOT USABLE", "shorter than the 96-byte header", "product version:    not found\n"}},
        {"text-long-line.sb", {"a line longer than 79 characters ended the text scan"}},
        {"text-no-marker.sb", {"no 0x1A \"RKMP\" marker", "payload:            none\n"}},
        {"empty.sb", {"the file is empty"}},
        {"v2-not-bcd.sb", {"error: product minor field 0xAF00 holds a nibble"}},
    };
    for (const Case& c : cases) {
        const std::string text = ReportText(Describe(samples.at(c.name)));
        for (const std::string& line : c.lines) {
            EXPECT_NE(text.find(line), std::string::npos) << c.name << ": " << line << "\n" << text;
        }
    }
    EXPECT_EQ(ReportText(Describe(samples.at("v1-rkmp.sb"))).find("flags"), std::string::npos)
        << "the first layout has no flags";
}

TEST(ImageReport, Json) {
    const auto samples = Samples();
    const nlohmann::json good = ReportJson(Describe(samples.at("v2-1.1.3.sb")));
    EXPECT_EQ(good["usable"], true);
    EXPECT_EQ(good["layout"], "header-v2");
    EXPECT_EQ(good["signature"], "RKMP");
    EXPECT_EQ(good["productVersion"]["text"], "001.001.003");
    EXPECT_EQ(good["productVersion"]["short"], "1.01");
    EXPECT_EQ(good["componentVersion"]["revision"], 3);
    EXPECT_EQ(good["firmwareFlags"], 0x0100);
    EXPECT_EQ(good["payloadOffset"], 0);
    EXPECT_EQ(good["payloadSize"], 4097);
    EXPECT_TRUE(good["errors"].empty());

    const nlohmann::json text = ReportJson(Describe(samples.at("text-product-first.sb")));
    EXPECT_EQ(text["layout"], "text");
    EXPECT_EQ(text["payloadFormat"], "text-prefixed");
    // operator[] on a const JSON object needs an existing key, so a text image must carry
    // firmwareFlags as null instead of leaving it out.
    EXPECT_TRUE(text["firmwareFlags"].is_null());
    EXPECT_EQ(text["componentVersion"]["text"], "001.002.040");

    const nlohmann::json broken = ReportJson(Describe(samples.at("text-no-marker.sb")));
    EXPECT_EQ(broken["usable"], false);
    EXPECT_EQ(broken["result"], RKERR_FW_FILE_READ);
    EXPECT_EQ(broken["resultName"], "RKERR_FW_FILE_READ");
    EXPECT_EQ(broken["errors"].size(), 1u);

    const nlohmann::json missing = ReportJson(UnreadableImage("x.sb", "cannot open"));
    EXPECT_EQ(missing["usable"], false);
    EXPECT_EQ(missing["errors"][0], "cannot open");
    // An image that could not be read has no layout key at all, unlike the null used for flags
    // that do not apply.
    EXPECT_FALSE(missing.contains("layout"));
}

TEST(ImageReport, OneVersionIsANoteNotAnError) {
    const std::vector<std::string> lines = {"Product Version: 1.2.3"};
    const auto image = BuildTextImage(lines, "\r\n", DeterministicBytes(1, 10));
    const RkImageReport report = DescribeImage("one.sb", image, RkTextSource::kFile);
    EXPECT_TRUE(report.usable);
    // This stops the test before notes[0] is read from an empty list.
    ASSERT_EQ(report.notes.size(), 1u);
    EXPECT_NE(report.notes[0].find("component version reads 0.0.0"), std::string::npos);
    EXPECT_NE(ReportText(report).find("component version:  not found"), std::string::npos);
}

}  // namespace
}  // namespace rk
