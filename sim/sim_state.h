// The player's state file: settings, drives and faults as JSON, checked on the way in.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "sim/sim_types.h"

namespace rksim {

nlohmann::json SettingsToJson(const Settings& settings);
// Reads the keys present in `json` over `settings`; false with a message on the first bad one.
bool SettingsFromJson(const nlohmann::json& json, Settings& settings, std::string& error);

// One setting from text ("vendorId", "0xF1E7"); numbers in decimal or 0x-hex, forms by name,
// protocol levels as "5.1", byte lists as "9a d3 51 ...".
bool SetSetting(Settings& settings, const std::string& key, const std::string& value,
                std::string& error);
// Every setting as (name, text), in a fixed order.
std::vector<std::pair<std::string, std::string>> ListSettings(const Settings& settings);

nlohmann::json DriveToJson(const Drive& drive);
bool DriveFromJson(const nlohmann::json& json, Drive& drive, std::string& error);

nlohmann::json FaultToJson(const Fault& fault);
bool FaultFromJson(const nlohmann::json& json, Fault& fault, std::string& error);

// Numbers from text: decimal or 0x-hex, bounded by `max`.
bool ParseNumber(const std::string& text, std::uint64_t max, std::uint64_t& value);

}  // namespace rksim
