/*
 * Turns the bytes of a firmware image into a report and renders that report as text or as JSON.
 * DescribeImage checks the size, has the image analysed and then judged, and derives `usable` from
 * the problems found; UnreadableImage builds the report for input that never gets that far.
 * ReportText and ReportJson only read the finished report. Both use the same helpers to decide
 * which versions were found, so the two outputs agree on it.
 */
#include "tools/rkfwinfo/image_report.h"

#include <cstdio>

#include "firmware/image_verdict.h"

namespace rk {
namespace {

// `width` is the least number of digits: 0x5 with width 4 gives "0x0005", and larger values are
// not cut.
std::string Hex(unsigned value, int width) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", width, value);
    return text;
}

std::string LayoutText(const RkImageReport& r) {
    switch (r.info.header.format) {
        case FormatHeaderV2:
            return "second header layout";
        case FormatHeaderV1:
            return "first header layout";
        default:
            break;
    }
    // Without a header only the version text can identify the layout, so an image with either
    // version found counts as text-prefixed.
    if (r.info.versionState != kVersionsNone) {
        return "text-prefixed";
    }
    return "unrecognised (no header, no version text)";
}

std::string PayloadText(const RkImageReport& r) {
    // This looks at the format of the analysis as a whole, not at the header's, which LayoutText
    // uses; the two are separate fields.
    switch (r.info.format) {
        case FormatWhole:
            return "the whole image";
        case FormatTextPayload:
            return "behind the text preamble";
        default:
            return "none";
    }
}

std::string VersionLine(const CRkVersionInfo& v, bool found) {
    if (!found) {
        return "not found";
    }
    return v.ToString() + " (" + v.ToShortString() + ")";
}

bool ProductFound(const RkImageInfo& info) {
    return info.versionState == kVersionsBoth || info.versionState == kVersionsProductOnly;
}
bool ComponentFound(const RkImageInfo& info) {
    return info.versionState == kVersionsBoth || info.versionState == kVersionsComponentOnly;
}

nlohmann::json VersionJson(const CRkVersionInfo& v, bool found) {
    if (!found) {
        // Converts to a JSON null, so the key stays in the object when the version is missing.
        return nullptr;
    }
    return {{"major", v.GetMajor()},
            {"minor", v.GetMinor()},
            {"revision", v.GetRevision()},
            {"text", v.ToString()},
            {"short", v.ToShortString()}};
}

}  // namespace

RkImageReport DescribeImage(std::string name, std::span<const std::uint8_t> image,
                            RkTextSource source) {
    RkImageReport r;
    r.name = std::move(name);
    r.size = image.size();
    // An image of exactly the limit is accepted. A larger one is never analysed, and its report is
    // marked unreadable so that the writers leave out the empty `info`.
    if (image.size() > kMaxImageSize) {
        r.readable = false;
        r.problems.push_back("larger than the " + std::to_string(kMaxImageSize) +
                             " bytes an image may have");
        return r;
    }
    r.info = AnalyseImage(image, source);
    // The verdict is drawn from the analysis, so it has to come second.
    RkImageVerdict verdict = JudgeImage(r.info, image.size());
    r.problems = std::move(verdict.problems);
    r.notes = std::move(verdict.notes);
    // Must follow the assignment of the problems. Notes don't affect it.
    r.usable = r.problems.empty();
    return r;
}

RkImageReport UnreadableImage(std::string name, std::string why) {
    // `usable` keeps its default of false, so such a report also counts against the exit code.
    RkImageReport r;
    r.name = std::move(name);
    r.readable = false;
    r.problems.push_back(std::move(why));
    return r;
}

std::string ReportText(const RkImageReport& r) {
    std::string out = r.name + ": " + (r.usable ? "usable image" : "NOT USABLE") + "\n";
    auto line = [&out](const std::string& label, const std::string& value) {
        // Values line up in one column: "size:" gets 15 spaces, "component version:" gets 2. A
        // label must not exceed 20 characters, as the subtraction is unsigned.
        out += "  " + label + std::string(20 - label.size(), ' ') + value + "\n";
    };
    if (r.readable) {
        const RkImageInfo& info = r.info;
        line("size:", std::to_string(r.size) + " bytes");
        line("layout:", LayoutText(r));
        if (info.header.format != FormatText) {
            line("signature:", "\"" + info.header.signature + "\"" +
                                   (info.header.format == FormatHeaderV2 ? " + \"kvln\"" : ""));
        }
        line("product version:", VersionLine(info.product, ProductFound(info)));
        line("component version:", VersionLine(info.component, ComponentFound(info)));
        if (info.header.format == FormatHeaderV2) {
            line("firmware flags:", Hex(info.header.flags, 4));
        }
        // A payload that was located is shown even when the analysis ended in an error, which
        // helps to explain the problem lines below.
        if (info.result == RKERR_SUCCESS || info.payloadSize != 0) {
            line("payload:", "offset " + std::to_string(info.payloadOffset) + ", " +
                                 std::to_string(info.payloadSize) + " bytes (" + PayloadText(r) +
                                 ")");
        } else {
            line("payload:", "none");
        }
    }
    for (const std::string& problem : r.problems) {
        out += "  error: " + problem + "\n";
    }
    for (const std::string& note : r.notes) {
        out += "  note: " + note + "\n";
    }
    return out;
}

nlohmann::json ReportJson(const RkImageReport& r) {
    nlohmann::json j = {{"file", r.name},
                        {"usable", r.usable},
                        {"readable", r.readable},
                        {"errors", r.problems},
                        {"notes", r.notes}};
    // An unreadable image has only the five keys above; the others are absent, not null, so a
    // script should test `readable` first.
    if (!r.readable) {
        return j;
    }
    const RkImageInfo& info = r.info;
    j["size"] = r.size;
    j["layout"] = ImageFormatName(info.header.format);
    // Both branches are wrapped because a conditional expression needs one common type. Null means
    // that the layout has no such field.
    j["signature"] = info.header.format != FormatText ? nlohmann::json(info.header.signature)
                                                      : nlohmann::json(nullptr);
    j["productVersion"] = VersionJson(info.product, ProductFound(info));
    j["componentVersion"] = VersionJson(info.component, ComponentFound(info));
    // The flags are a plain number here, while the text report shows them in hexadecimal.
    j["firmwareFlags"] = info.header.format == FormatHeaderV2 ? nlohmann::json(info.header.flags)
                                                              : nlohmann::json(nullptr);
    j["payloadFormat"] = ImageFormatName(info.format);
    j["payloadOffset"] = info.payloadOffset;
    j["payloadSize"] = info.payloadSize;
    j["result"] = info.result;
    j["resultName"] = RkResultName(info.result);
    return j;
}

}  // namespace rk
