/*
 * Turns a player's settings, drives and faults into JSON and back, and single settings into and
 * out of text. One list, VisitSettings, hands each setting's name and field to a callback; saving,
 * loading, changing and listing settings differ only in the callback they pass. ToText and
 * FromText hold the text forms, which FieldToJson and FieldFromJson reuse for settings that JSON
 * keeps as strings. Drives and faults are spelled out field by field, with limits checked on
 * loading. Nothing is shared between calls: results go into the caller's object and the reason for
 * a refusal into its error string.
 */
#include "sim/sim_state.h"

#include <cstdio>
#include <limits>
#include <sstream>
#include <type_traits>

namespace rksim {
namespace {

using nlohmann::json;

// Every setting, once, for reading, writing and listing.
template <class S, class F>
void VisitSettings(S& s, F&& f) {
    // The name is both the JSON key and the key SetSetting matches, so it must be unique. After a
    // rename, SettingsFromJson would silently skip the old key in a saved file. A new Settings
    // field needs a line here, or it is not saved, settable or listed.
    f("vendorId", s.vendorId);
    f("productId", s.productId);
    f("updaterProductId", s.updaterProductId);
    f("recoveryVendorId", s.recoveryVendorId);
    f("recoveryProductId", s.recoveryProductId);
    f("hidProductId", s.hidProductId);
    f("inquiryVendor", s.inquiryVendor);
    f("inquiryProduct", s.inquiryProduct);
    f("inquiryRevision", s.inquiryRevision);
    f("updaterVendor", s.updaterVendor);
    f("updaterProduct", s.updaterProduct);
    f("mtpManufacturer", s.mtpManufacturer);
    f("serial", s.serial);
    f("hostlinkProtocol", s.hostlinkProtocol);
    f("limitedProtocol", s.limitedProtocol);
    f("updaterProtocol", s.updaterProtocol);
    f("normalForm", s.normalForm);
    f("recoveryForm", s.recoveryForm);
    f("chipId", s.chipId);
    f("romRevision", s.romRevision);
    f("updateCapable", s.updateCapable);
    f("deviceProperty0", s.deviceProperty0);
    f("deviceProperty1", s.deviceProperty1);
    f("capacityBytes", s.capacityBytes);
    f("mediaType", s.mediaType);
    f("pageSize", s.pageSize);
    f("nandManufacturerId", s.nandManufacturerId);
    f("nandId", s.nandId);
    f("chipSelects", s.chipSelects);
    f("systemSectorSize", s.systemSectorSize);
    f("dataSectorSize", s.dataSectorSize);
    f("maxDrives", s.maxDrives);
    f("janusDefaultBytes", s.janusDefaultBytes);
    f("settingsDefaultBytes", s.settingsDefaultBytes);
    f("updaterDriveType", s.updaterDriveType);
    f("hidOutputReportLength", s.hidOutputReportLength);
    f("hidInputReportLength", s.hidInputReportLength);
    f("resetDelayMs", s.resetDelayMs);
    f("downloadBootDelayMs", s.downloadBootDelayMs);
    f("downloadIdleMs", s.downloadIdleMs);
    f("eraseMediaMs", s.eraseMediaMs);
    f("janusInitMs", s.janusInitMs);
    f("dataStoreInitMs", s.dataStoreInitMs);
    f("latencyMs", s.latencyMs);
    f("bytesPerSecond", s.bytesPerSecond);
}

std::string Hex(std::uint64_t value) {
    // The prefix, sixteen digits and the terminator take 19 bytes, so a 64-bit value is not cut
    // short.
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

// Text form of one field.
struct ToText {
    std::string operator()(const std::string& v) const { return v; }
    std::string operator()(bool v) const { return v ? "true" : "false"; }
    std::string operator()(const ProtocolLevel& v) const {
        return std::to_string(v.major) + "." + std::to_string(v.minor);
    }
    std::string operator()(Form v) const { return FormName(v); }
    std::string operator()(const std::array<std::uint8_t, 8>& v) const {
        std::string out;
        for (const auto b : v) {
            char text[4];
            std::snprintf(text, sizeof text, "%02x", b);
            out += (out.empty() ? "" : " ") + std::string(text);
        }
        return out;
    }
    // A bool prefers the plain overload above, and the constraint keeps enums out, so this takes
    // the numeric fields. The result is for display: 61927 becomes "0xF1E7 (61927)", which
    // FromText would refuse because of the space.
    template <class T>
    requires std::is_integral_v<T> std::string operator()(T v) const {
        return Hex(v) + " (" + std::to_string(v) + ")";
    }
};

// Field from text.
struct FromText {
    // Both members refer to the caller's strings, so the object must not outlive them. Each
    // overload assigns v only once the whole text is accepted, so a refused value leaves the field
    // as it was.
    const std::string& text;
    std::string& error;

    bool operator()(std::string& v) const {
        // Strings loaded from JSON meet this limit too, because FieldFromJson passes them through
        // here.
        if (text.size() > 64) {
            error = "text longer than 64 characters";
            return false;
        }
        v = text;
        return true;
    }
    bool operator()(bool& v) const {
        if (text == "true" || text == "1") {
            v = true;
        } else if (text == "false" || text == "0") {
            v = false;
        } else {
            error = "expected true or false";
            return false;
        }
        return true;
    }
    bool operator()(ProtocolLevel& v) const {
        // Splits at the first dot: "5.1" gives 5 and 1. In "5.1.2" the second part is "1.2", which
        // ParseNumber refuses, as it does the empty part in "5.".
        const auto dot = text.find('.');
        std::uint64_t major = 0;
        std::uint64_t minor = 0;
        if (dot == std::string::npos || !ParseNumber(text.substr(0, dot), 255, major) ||
            !ParseNumber(text.substr(dot + 1), 255, minor)) {
            error = "expected a protocol level like 5.1";
            return false;
        }
        v = {static_cast<std::uint8_t>(major), static_cast<std::uint8_t>(minor)};
        return true;
    }
    bool operator()(Form& v) const {
        const auto form = FormFromName(text);
        if (!form) {
            error = "unknown form '" + text + "'";
            return false;
        }
        v = *form;
        return true;
    }
    bool operator()(std::array<std::uint8_t, 8>& v) const {
        std::istringstream in(text);
        std::array<std::uint8_t, 8> bytes{};
        std::string word;
        std::size_t n = 0;
        while (in >> word) {
            std::uint64_t b = 0;
            // The prefix makes ParseNumber read the word as hex, so "9a" is 0x9A, while a word
            // that already has 0x fails at its 'x'. A ninth word is refused before it could be
            // stored past the end; with fewer than eight, the remaining bytes stay zero.
            if (n == bytes.size() || !ParseNumber("0x" + word, 255, b)) {
                error = "expected up to 8 hex bytes";
                return false;
            }
            bytes[n++] = static_cast<std::uint8_t>(b);
        }
        v = bytes;
        return true;
    }
    template <class T>
    requires std::is_integral_v<T>
    bool operator()(T& v) const {
        std::uint64_t value = 0;
        // The field's own maximum is the limit, so the cast below loses no bits: a uint8_t field
        // takes "255" and refuses "256".
        if (!ParseNumber(text, std::numeric_limits<T>::max(), value)) {
            error = "expected a number up to " + std::to_string(std::numeric_limits<T>::max());
            return false;
        }
        v = static_cast<T>(value);
        return true;
    }
};

// JSON value of a field: numbers stay numbers, the rest is text.
template <class T>
json FieldToJson(const T& v) {
    // Numbers and booleans bypass ToText because its numeric form could not be read back. The
    // other types go out in exactly the form FromText accepts.
    if constexpr (std::is_same_v<T, bool> || std::is_integral_v<T>) {
        return v;
    } else {
        return ToText{}(v);
    }
}

template <class T>
bool FieldFromJson(const json& j, T& v, std::string& error) {
    // bool has to be tested first, since it also counts as integral and would otherwise be
    // expected as a number.
    if constexpr (std::is_same_v<T, bool>) {
        if (!j.is_boolean()) {
            error = "expected true or false";
            return false;
        }
        v = j.get<bool>();
        return true;
    } else if constexpr (std::is_integral_v<T>) {
        // A parsed JSON number is unsigned only without a minus sign, fraction or exponent, so -1
        // and 2.0 are refused here instead of being converted.
        if (!j.is_number_unsigned() || j.get<std::uint64_t>() > std::numeric_limits<T>::max()) {
            error = "expected a number up to " + std::to_string(std::numeric_limits<T>::max());
            return false;
        }
        v = static_cast<T>(j.get<std::uint64_t>());
        return true;
    } else {
        if (!j.is_string()) {
            error = "expected text";
            return false;
        }
        return FromText{j.get_ref<const std::string&>(), error}(v);
    }
}

// All three entries are checked before v is assigned, so a bad list leaves v untouched. A null
// fails the array test, which is how DriveFromJson refuses a drive without the key.
bool VersionFromJson(const json& j, Version& v) {
    if (!j.is_array() || j.size() != 3) {
        return false;
    }
    for (const auto& n : j) {
        if (!n.is_number_unsigned() || n.get<std::uint64_t>() > 0xFFFF) {
            return false;
        }
    }
    v = {j[0].get<std::uint16_t>(), j[1].get<std::uint16_t>(), j[2].get<std::uint16_t>()};
    return true;
}

template <class T>
bool GetNumber(const json& j, const char* key, std::uint64_t max, T& out, std::string& error) {
    // The key must be looked for first, because indexing a const json with an absent key is
    // undefined. The caller's max must also fit T, or the cast below would drop high bits.
    if (!j.contains(key) || !j[key].is_number_unsigned() || j[key].get<std::uint64_t>() > max) {
        error = std::string("missing or bad number '") + key + "'";
        return false;
    }
    out = static_cast<T>(j[key].get<std::uint64_t>());
    return true;
}

}  // namespace

// Builds the number digit by digit and accepts no sign, space or trailing text; value is written
// only on success. Twenty characters hold the largest 64-bit number in decimal, and 0x with
// sixteen digits needs 18.
bool ParseNumber(const std::string& text, std::uint64_t max, std::uint64_t& value) {
    if (text.empty() || text.size() > 20) {
        return false;
    }
    std::size_t pos = 0;
    int base = 10;
    // A bare "0x" is too short to count as hex and then fails as decimal at the 'x'.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        pos = 2;
        base = 16;
    }
    std::uint64_t result = 0;
    for (; pos < text.size(); ++pos) {
        const char c = text[pos];
        unsigned digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return false;
        }
        // Tests before multiplying, so result can neither pass max nor wrap. With max 255, "256"
        // reaches result 25 and digit 6: (255 - 6) / 10 is 24, so it is refused, while "255" gives
        // 25 and passes. The subtraction needs max to be no smaller than a digit; the smallest
        // limit used in this file is 255.
        if (result > (max - digit) / static_cast<unsigned>(base)) {
            return false;
        }
        result = result * static_cast<unsigned>(base) + digit;
    }
    value = result;
    return true;
}

json SettingsToJson(const Settings& settings) {
    json j = json::object();
    VisitSettings(settings,
                  [&](const char* name, const auto& field) { j[name] = FieldToJson(field); });
    return j;
}

bool SettingsFromJson(const json& j, Settings& settings, std::string& error) {
    if (!j.is_object()) {
        error = "settings are not an object";
        return false;
    }
    bool ok = true;
    VisitSettings(settings, [&](const char* name, auto& field) {
        // The visit cannot be stopped early, so ok turns the remaining calls into no-ops and keeps
        // the first message. Fields visited before the bad one have already been overwritten, so
        // on false the settings are partly updated.
        if (ok && j.contains(name) && !FieldFromJson(j[name], field, error)) {
            error = std::string("setting '") + name + "': " + error;
            ok = false;
        }
    });
    return ok;
}

bool SetSetting(Settings& settings, const std::string& key, const std::string& value,
                std::string& error) {
    bool found = false;
    bool ok = false;
    VisitSettings(settings, [&](const char* name, auto& field) {
        // The callback is instantiated for each field type, and the matching field selects the
        // FromText overload that parses the value. Names must match exactly, including case.
        if (!found && key == name) {
            found = true;
            ok = FromText{value, error}(field);
        }
    });
    if (!found) {
        error = "unknown setting '" + key + "'";
    }
    return found && ok;
}

std::vector<std::pair<std::string, std::string>> ListSettings(const Settings& settings) {
    std::vector<std::pair<std::string, std::string>> list;
    VisitSettings(settings, [&](const char* name, const auto& field) {
        // The order is that of VisitSettings, whereas the JSON object sorts its keys by name.
        list.emplace_back(name, ToText{}(field));
    });
    return list;
}

// Versions are written as arrays of three numbers, the shape VersionFromJson expects; the keys
// here must stay in step with DriveFromJson.
json DriveToJson(const Drive& d) {
    return json{{"number", d.number},
                {"type", d.type},
                {"tag", d.tag},
                {"sizeBytes", d.sizeBytes},
                {"sectorSize", d.sectorSize},
                {"componentVersion",
                 {d.componentVersion.major, d.componentVersion.minor, d.componentVersion.revision}},
                {"productVersion",
                 {d.productVersion.major, d.productVersion.minor, d.productVersion.revision}},
                {"file", d.file},
                {"writtenRun", d.writtenRun},
                {"torn", d.torn}};
}

bool DriveFromJson(const json& j, Drive& d, std::string& error) {
    if (!j.is_object()) {
        error = "drive is not an object";
        return false;
    }
    // Fields are filled as they pass, so d may be partly changed when this returns false. The
    // limits fit the field types; sizes stop at 2^44 bytes and sectors at 131072 bytes.
    if (!GetNumber(j, "number", 0xFF, d.number, error) ||
        !GetNumber(j, "type", 0xFF, d.type, error) || !GetNumber(j, "tag", 0xFF, d.tag, error) ||
        !GetNumber(j, "sizeBytes", 1ULL << 44, d.sizeBytes, error) ||
        !GetNumber(j, "sectorSize", 1U << 17, d.sectorSize, error) ||
        !GetNumber(j, "writtenRun", 1ULL << 44, d.writtenRun, error)) {
        return false;
    }
    // The lower bound comes first and so also keeps zero away from the modulo. A power of two
    // shares no bit with the number below it: 2048 & 2047 is 0, but 3000 & 2999 is not. A size of
    // 0 passes as zero whole sectors.
    if (d.sectorSize < 512 || (d.sectorSize & (d.sectorSize - 1)) != 0 ||
        d.sizeBytes % d.sectorSize != 0) {
        error = "drive sector size or size is not whole";
        return false;
    }
    if (!VersionFromJson(j.value("componentVersion", json()), d.componentVersion) ||
        !VersionFromJson(j.value("productVersion", json()), d.productVersion)) {
        error = "drive version is not three numbers";
        return false;
    }
    if (!j.contains("file") || !j["file"].is_string()) {
        error = "drive has no sector file";
        return false;
    }
    d.file = j["file"].get<std::string>();
    // Without a slash or a leading dot the name cannot be a path or "..", so it stays inside the
    // state directory.
    if (d.file.empty() || d.file.find('/') != std::string::npos || d.file[0] == '.') {
        error = "drive sector file name is not a plain name";
        return false;
    }
    d.torn = j.value("torn", false);
    return true;
}

json FaultToJson(const Fault& f) {
    json j{{"kind", FaultKindName(f.kind)},
           {"target", FaultTargetName(f.target)},
           {"nth", f.nth},
           {"times", f.times},
           {"deviceCode", f.deviceCode},
           {"bytes", f.bytes},
           {"seen", f.seen},
           {"fired", f.fired},
           {"bytesSeen", f.bytesSeen}};
    // The optional filters are written only when set, so a missing key stands for "not set". The
    // progress counters above are saved as well, which lets a fault carry on counting after a
    // reload.
    if (f.opcode) {
        j["opcode"] = *f.opcode;
    }
    if (f.sub) {
        j["sub"] = *f.sub;
    }
    return j;
}

bool FaultFromJson(const json& j, Fault& f, std::string& error) {
    if (!j.is_object() || !j.contains("kind") || !j["kind"].is_string() || !j.contains("target") ||
        !j["target"].is_string()) {
        error = "fault needs a kind and a target";
        return false;
    }
    // A name outside the tables gives no value, including the "?" that FaultKindName and
    // FaultTargetName return for an unlisted value.
    const auto kind = FaultKindFromName(j["kind"].get<std::string>());
    const auto target = FaultTargetFromName(j["target"].get<std::string>());
    if (!kind || !target) {
        error = "unknown fault kind or target";
        return false;
    }
    f.kind = *kind;
    f.target = *target;
    if (!GetNumber(j, "nth", 0xFFFFFFFF, f.nth, error) ||
        !GetNumber(j, "times", 0xFFFFFFFF, f.times, error) ||
        !GetNumber(j, "deviceCode", 0xFFFF, f.deviceCode, error) ||
        !GetNumber(j, "bytes", ~0ULL, f.bytes, error) ||
        !GetNumber(j, "seen", 0xFFFFFFFF, f.seen, error) ||
        !GetNumber(j, "fired", 0xFFFFFFFF, f.fired, error) ||
        !GetNumber(j, "bytesSeen", ~0ULL, f.bytesSeen, error)) {
        return false;
    }
    // An absent key leaves f.opcode as the caller passed it, so start from a fresh Fault. A key
    // that is present must hold a valid number; null is refused, not taken as unset. The same goes
    // for sub below.
    if (j.contains("opcode")) {
        std::uint16_t op = 0;
        if (!GetNumber(j, "opcode", 0xFFFF, op, error)) {
            return false;
        }
        f.opcode = op;
    }
    if (j.contains("sub")) {
        std::uint8_t sub = 0;
        if (!GetNumber(j, "sub", 0xFF, sub, error)) {
            return false;
        }
        f.sub = sub;
    }
    return true;
}

}  // namespace rksim
