#include "firmware/image_verdict.h"

#include <cstdio>

namespace rk {

namespace {

std::string Hex4(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

bool IsBcd(std::uint16_t field) {
    for (int shift = 0; shift < 16; shift += 4) {
        if (((field >> shift) & 0xF) > 9) {
            return false;
        }
    }
    return true;
}

}  // namespace

RkImageVerdict JudgeImage(const RkImageInfo& info, std::uint64_t size) {
    RkImageVerdict v;
    if (size > kMaxImageSize) {
        v.problems.push_back("larger than the " + std::to_string(kMaxImageSize) +
                             " bytes an image may have");
        return v;
    }
    if (size == 0) {
        v.problems.push_back("the file is empty: there is no data to send (RKERR_FW_FILE_OPEN)");
    } else if (info.result == RKERR_FW_FILE_READ) {
        v.problems.push_back(
            "version text found but no 0x1A \"RKMP\" marker: no payload (RKERR_FW_FILE_READ)");
    } else if (info.result == RKERR_FW_FILE_OPEN) {
        v.problems.push_back(
            "nothing behind the 0x1A \"RKMP\" marker: there is no data to send "
            "(RKERR_FW_FILE_OPEN)");
    }

    if (info.header.format == FormatText && info.versionState == kVersionsNone && size != 0) {
        std::string why = "no image header and no version text";
        if (size < kImageHeaderSize) {
            why += "; the file is shorter than the " + std::to_string(kImageHeaderSize) +
                   "-byte header";
        }
        if (info.scanEndedByLongLine) {
            why += "; a line longer than " + std::to_string(kMaxFileLine) +
                   " characters ended the text scan";
        }
        v.problems.push_back(why + ": the updater would send the whole file as version 0.0.0");
    }

    if (info.header.format != FormatText) {
        static const char* const kFields[] = {"product major",    "product minor",
                                              "product revision", "component major",
                                              "component minor",  "component revision"};
        for (int i = 0; i < 6; ++i) {
            if (!IsBcd(info.header.rawVersionFields[i])) {
                v.problems.push_back(std::string(kFields[i]) + " field " +
                                     Hex4(info.header.rawVersionFields[i]) +
                                     " holds a nibble that is not a decimal digit");
            }
        }
    } else if (info.versionState == kVersionsProductOnly) {
        v.notes.push_back("no \"Component Version:\" line: the component version reads 0.0.0");
    } else if (info.versionState == kVersionsComponentOnly) {
        v.notes.push_back("no \"Product Version:\" line: the product version reads 0.0.0");
    }
    return v;
}

}  // namespace rk
