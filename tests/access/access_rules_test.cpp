// The access rules: every line is a rule udev can read, and each of the player's forms (and
// nothing else) is tagged for the desktop user. The matcher follows udev's rules for the keys we
// use: SUBSYSTEM, ENV and ATTR look at the device itself; all ATTRS keys of a rule must match on
// one device of the chain from the device up to the root.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "access/access_rules.h"
#include "config/product_ids.h"

namespace {

// Turns the text of a udev rules file into clauses and plays them against device chains built by
// hand, so the tests can ask whether a node would be tagged without a running udev. GrantsAccess
// is the way in: it splits the text with Rules and ParseRule, keeps to the rules that add the
// uaccess tag, and lets Matches try each one on the chain. The chains come from small builders
// that write ids as text, since rules compare strings. No state is kept between calls, so the
// tests do not depend on their order.
struct Clause {
    std::string key;  // "SUBSYSTEM", "ATTR{idVendor}", ...
    std::string op;   // "==" or "+="
    std::string value;
};

// Parses one rule line: comma-separated KEY OP "VALUE" clauses. Fails on anything else.
bool ParseRule(const std::string& line, std::vector<Clause>& clauses, std::string& why) {
    // One pass of the loop reads one clause and leaves pos just behind its closing quote. For
    // TAG+="uaccess" the operator search stops at the plus sign, so the key is TAG, the operator
    // is the two characters += and the value is what stands between the quotes.
    std::size_t pos = 0;
    clauses.clear();
    while (pos < line.size()) {
        while (pos < line.size() && (line[pos] == ' ' || line[pos] == ',')) {
            ++pos;
        }
        if (pos == line.size()) {
            break;
        }
        const std::size_t opPos = line.find_first_of("=+!", pos);
        // Both characters of the operator must lie inside the line, or the two-character substr
        // below would come back short.
        if (opPos == std::string::npos || opPos + 2 > line.size()) {
            why = "no operator";
            return false;
        }
        Clause c;
        c.key = line.substr(pos, opPos - pos);
        c.op = line.substr(opPos, 2);
        if (c.op != "==" && c.op != "+=") {
            why = "unexpected operator " + c.op;
            return false;
        }
        std::size_t valueStart = opPos + 2;
        if (valueStart >= line.size() || line[valueStart] != '"') {
            why = "value not quoted";
            return false;
        }
        const std::size_t valueEnd = line.find('"', valueStart + 1);
        if (valueEnd == std::string::npos) {
            why = "unterminated value";
            return false;
        }
        c.value = line.substr(valueStart + 1, valueEnd - valueStart - 1);
        clauses.push_back(c);
        pos = valueEnd + 1;
        // A clause must be followed by a comma or the end of the line. The skipping loop above
        // also accepts spaces, so without this check two clauses parted by a space alone would
        // pass.
        if (pos < line.size() && line[pos] != ',') {
            why = "missing comma";
            return false;
        }
    }
    // A line of commas and spaces reaches this point without a clause and counts as a failure,
    // with the reason left empty.
    return !clauses.empty();
}

struct Device {
    std::string subsystem;
    std::map<std::string, std::string> attrs;
    std::map<std::string, std::string> env;
};

// A device and its parents, the device first.
using Chain = std::vector<Device>;

std::string Inner(const std::string& key, const std::string& prefix) {
    // Cuts the prefix in front and the closing brace behind. ATTR{idVendor} has 14 characters and
    // the prefix ATTR{ has 5, so 14 - 5 - 1 = 8 characters remain: idVendor.
    return key.substr(prefix.size(), key.size() - prefix.size() - 1);
}

bool Matches(const std::vector<Clause>& rule, const Chain& chain) {
    const Device& self = chain.front();
    std::map<std::string, std::string> wantedParentAttrs;
    for (const Clause& c : rule) {
        // Assignments such as TAG+= say what a rule does, not when it applies, so they play no
        // part in matching.
        if (c.op != "==") {
            continue;
        }
        if (c.key == "SUBSYSTEM") {
            if (self.subsystem != c.value) {
                return false;
            }
        } else if (c.key.rfind("ENV{", 0) == 0) {
            const auto it = self.env.find(Inner(c.key, "ENV{"));
            if (it == self.env.end() || it->second != c.value) {
                return false;
            }
        } else if (c.key.rfind("ATTRS{", 0) == 0) {
            // ATTRS clauses are gathered and not judged here, because they must hold together on
            // one device. Judged one by one, a vendor id from one parent and a product id from
            // another would pass.
            wantedParentAttrs[Inner(c.key, "ATTRS{")] = c.value;
        } else if (c.key.rfind("ATTR{", 0) == 0) {
            const auto it = self.attrs.find(Inner(c.key, "ATTR{"));
            if (it == self.attrs.end() || it->second != c.value) {
                return false;
            }
        } else {
            // A key this matcher does not model makes the rule fail, so a new kind of condition
            // shows up as a missing grant instead of being ignored.
            return false;
        }
    }
    if (wantedParentAttrs.empty()) {
        return true;
    }
    for (const Device& d : chain) {
        bool all = true;
        for (const auto& [name, value] : wantedParentAttrs) {
            const auto it = d.attrs.find(name);
            all = all && it != d.attrs.end() && it->second == value;
        }
        if (all) {
            return true;
        }
    }
    return false;
}

std::vector<std::vector<Clause>> Rules(const std::string& text) {
    std::vector<std::vector<Clause>> rules;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::vector<Clause> clauses;
        std::string why;
        // A line that does not parse is reported with its reason, and the loop goes on, so one run
        // names each bad line.
        EXPECT_TRUE(ParseRule(line, clauses, why)) << why << ": " << line;
        rules.push_back(clauses);
    }
    return rules;
}

bool GrantsAccess(const std::string& text, const Chain& chain) {
    for (const auto& rule : Rules(text)) {
        bool tags = false;
        for (const Clause& c : rule) {
            // The tag has to be added with += and spelled exactly; a rule that matches the device
            // but adds another tag grants nothing here.
            tags = tags || (c.key == "TAG" && c.op == "+=" && c.value == "uaccess");
        }
        if (tags && Matches(rule, chain)) {
            return true;
        }
    }
    return false;
}

std::string Hex(std::uint16_t id) {
    char text[8];
    // Four lower-case digits with leading zeros, as sysfs prints USB ids: 0x00C1 becomes 00c1. The
    // buffer of 8 has room for the four digits and the end mark.
    std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(id));
    return text;
}

Device UsbDevice(std::uint16_t vendor, std::uint16_t product) {
    return {"usb",
            {{"idVendor", Hex(vendor)}, {"idProduct", Hex(product)}},
            {{"DEVTYPE", "usb_device"}}};
}

Device UsbInterface() {
    return {"usb", {{"bInterfaceClass", "08"}}, {{"DEVTYPE", "usb_interface"}}};
}

// A mass-storage disk of a USB device: node, SCSI device, host, interface, USB device.
Chain StorageChain(const std::string& subsystem, std::uint16_t vendor, std::uint16_t product) {
    // The disk node in front carries no attributes, so the ids can be found through ATTRS alone,
    // on the last device. The SCSI device has a vendor attribute of its own, which must not be
    // taken for idVendor.
    return {{subsystem, {}, {}},
            {"scsi", {{"vendor", "ZUMA    "}}, {{"DEVTYPE", "scsi_device"}}},
            {"scsi", {}, {{"DEVTYPE", "scsi_host"}}},
            UsbInterface(),
            UsbDevice(vendor, product)};
}

Chain HidrawChain(std::uint16_t vendor, std::uint16_t product) {
    return {{"hidraw", {}, {}}, {"hid", {}, {}}, UsbInterface(), UsbDevice(vendor, product)};
}

namespace ids = rk::product;
constexpr std::uint16_t kUpdaterFirmwareProduct = 0x2D1F;  // not configured: any product id
constexpr std::uint16_t kOtherVendor = 0x1234;

TEST(AccessRules, EveryLineIsARuleWithKnownKeysAndTagsUaccess) {
    const std::string text = rk::access::ProductAccessRules();
    const auto rules = Rules(text);
    // Four fixed rules plus one for each HID recovery product. Adding a product id needs no change
    // here, while adding another kind of rule does.
    ASSERT_EQ(rules.size(), 4u + ids::kHidRecoveryProductIds.size());
    for (const auto& rule : rules) {
        int tags = 0;
        for (const Clause& c : rule) {
            const bool known = c.key == "SUBSYSTEM" || c.key == "TAG" || c.key == "ENV{DEVTYPE}" ||
                               c.key == "ATTR{idVendor}" || c.key == "ATTR{idProduct}" ||
                               c.key == "ATTRS{idVendor}" || c.key == "ATTRS{idProduct}";
            EXPECT_TRUE(known) << c.key;
            EXPECT_EQ(c.op, c.key == "TAG" ? "+=" : "==") << c.key;
            tags += c.key == "TAG" ? 1 : 0;
            if (c.key.find("idVendor") != std::string::npos ||
                c.key.find("idProduct") != std::string::npos) {
                // Udev compares text, so an id in upper case or without its leading zeros would
                // match no device although the number is right.
                EXPECT_EQ(c.value.size(), 4u);
                EXPECT_EQ(c.value.find_first_not_of("0123456789abcdef"), std::string::npos);
            }
        }
        EXPECT_EQ(tags, 1);
    }
    EXPECT_EQ(text.back(), '\n');
}

TEST(AccessRules, EachFormOfThePlayerIsTaggedAndNothingElse) {
    const std::string text = rk::access::ProductAccessRules();
    struct Case {
        const char* form;
        Chain chain;
        bool granted;
    };
    std::vector<Case> cases = {
        {"sg, normal firmware", StorageChain("scsi_generic", ids::kUsbVendorId, ids::kUsbProductId),
         true},
        {"disk, normal firmware", StorageChain("block", ids::kUsbVendorId, ids::kUsbProductId),
         true},
        {"sg, updater firmware",
         StorageChain("scsi_generic", ids::kUsbVendorId, kUpdaterFirmwareProduct), true},
        {"partition, updater firmware",
         StorageChain("block", ids::kUsbVendorId, kUpdaterFirmwareProduct), true},
        {"MTP usb device", {UsbDevice(ids::kUsbVendorId, ids::kUsbProductId)}, true},
        {"recovery bulk usb device",
         {UsbDevice(ids::kRecoveryVendorId, ids::kRecoveryProductId)},
         true},
        {"MTP interface (no node of its own)",
         {UsbInterface(), UsbDevice(ids::kUsbVendorId, ids::kUsbProductId)},
         false},
        {"other vendor's disk", StorageChain("block", kOtherVendor, ids::kUsbProductId), false},
        {"other vendor's usb device", {UsbDevice(kOtherVendor, ids::kRecoveryProductId)}, false},
        {"recovery vendor, unknown HID product", HidrawChain(ids::kRecoveryVendorId, 0x3BFF),
         false},
        {"player vendor, unknown usb product",
         {UsbDevice(ids::kUsbVendorId, kUpdaterFirmwareProduct)},
         false},
    };
    // Each configured HID product gets its own case, while the table above holds an unlisted
    // product of the same vendor that must stay untagged.
    for (std::uint16_t product : ids::kHidRecoveryProductIds) {
        cases.push_back({"hidraw", HidrawChain(ids::kRecoveryVendorId, product), true});
    }
    for (const Case& c : cases) {
        EXPECT_EQ(GrantsAccess(text, c.chain), c.granted) << c.form;
    }
}

TEST(AccessRules, IdsComeFromTheGivenConfiguration) {
    rk::access::RkAccessIds other;
    other.playerVendorId = 0x0A0B;
    other.playerProductId = 0x00C1;
    other.recoveryVendorId = 0xBEEF;
    other.recoveryProductId = 0x0002;
    other.hidProductIds = {0x0010};
    const std::string text = rk::access::ComposeAccessRules(other);
    // Product 0x7777 is in no configuration: storage nodes are granted by vendor alone, while the
    // plain USB device below needs both ids to match.
    EXPECT_TRUE(GrantsAccess(text, StorageChain("scsi_generic", 0x0A0B, 0x7777)));
    EXPECT_TRUE(GrantsAccess(text, {UsbDevice(0x0A0B, 0x00C1)}));
    EXPECT_TRUE(GrantsAccess(text, {UsbDevice(0xBEEF, 0x0002)}));
    EXPECT_TRUE(GrantsAccess(text, HidrawChain(0xBEEF, 0x0010)));
    EXPECT_FALSE(GrantsAccess(text, {UsbDevice(ids::kUsbVendorId, ids::kUsbProductId)}));
    // The built-in ids must not appear anywhere in the text, which shows that the composer takes
    // them from its argument and mixes in no constants.
    for (std::uint16_t id : {ids::kUsbVendorId, ids::kRecoveryVendorId, ids::kRecoveryProductId}) {
        EXPECT_EQ(text.find(Hex(id)), std::string::npos) << Hex(id);
    }
    // An empty HID list is valid and leaves just the four fixed rules.
    other.hidProductIds.clear();
    EXPECT_EQ(Rules(rk::access::ComposeAccessRules(other)).size(), 4u);
}

TEST(AccessRules, FileNameSortsBeforeSeatLate) {
    // Udev handles rules files in the order of their names, and 73-seat-late.rules is where the
    // uaccess tag is acted on. The tag must be set by then, so the name has to compare as smaller.
    EXPECT_LT(std::string(rk::access::kRulesFileName), std::string("73-seat-late.rules"));
    EXPECT_TRUE(std::string(rk::access::kRulesFileName).ends_with(".rules"));
}

}  // namespace
