// What rkfwinfo says about one firmware image: its layout, versions, flags and payload, or
// what is wrong with it, as text for people and as JSON for scripts.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "firmware/fw_image.h"

namespace rk {

struct RkImageReport {
    std::string name;
    bool readable = true;  // false: the file could not be read, `problems` says why
    std::uint64_t size = 0;
    RkImageInfo info;
    bool usable = false;                // the updater would take it with known versions
    std::vector<std::string> problems;  // why it is not usable
    std::vector<std::string> notes;     // worth knowing, not fatal
};

RkImageReport DescribeImage(std::string name, std::span<const std::uint8_t> image,
                            RkTextSource source);
// A file that could not be read at all.
RkImageReport UnreadableImage(std::string name, std::string why);

std::string ReportText(const RkImageReport& report);
nlohmann::json ReportJson(const RkImageReport& report);

}  // namespace rk
