// Build helper: writes the program's access rules for packaging, and answers whether a set of
// rules directories has them installed (for the packaging checks).
//   rkaccessrules                 the rules on standard output
//   rkaccessrules --write FILE    the rules into FILE
//   rkaccessrules --check DIR...  the check's log line; exit 0 when installed, 1 when not
//   rkaccessrules --ids           the ids the rules are made from, for the rules' own tests:
//                                 player vendor and product, recovery vendor and product, and
//                                 the HID product ids joined by commas
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "access/access_rules.h"
#include "access/access_setup.h"

int main(int argc, char** argv) {
    const std::string rules = rk::access::ProductAccessRules();
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        std::fputs(rules.c_str(), stdout);
        return 0;
    }
    if (args[0] == "--write" && args.size() == 2) {
        std::ofstream out(args[1], std::ios::binary | std::ios::trunc);
        out << rules;
        out.close();
        if (!out) {
            std::fprintf(stderr, "rkaccessrules: cannot write %s\n", args[1].c_str());
            return 2;
        }
        return 0;
    }
    if (args[0] == "--ids" && args.size() == 1) {
        const rk::access::RkAccessIds ids = rk::access::ProductAccessIds();
        std::printf("%04x %04x %04x %04x", unsigned{ids.playerVendorId},
                    unsigned{ids.playerProductId}, unsigned{ids.recoveryVendorId},
                    unsigned{ids.recoveryProductId});
        const char* separator = " ";
        for (std::uint16_t product : ids.hidProductIds) {
            std::printf("%s%04x", separator, unsigned{product});
            separator = ",";
        }
        std::printf("\n");
        return 0;
    }
    if (args[0] == "--check" && args.size() >= 2) {
        const std::vector<std::string> dirs(args.begin() + 1, args.end());
        const rk::access::RkAccessRulesCheck check = rk::access::CheckAccessRules(rules, dirs);
        std::printf("%s\n", rk::access::AccessRulesLogLine(check.installed).c_str());
        if (!check.foundPath.empty()) {
            std::printf("udev uses %s\n", check.foundPath.c_str());
        }
        return check.installed ? 0 : 1;
    }
    std::fputs("usage: rkaccessrules [--write FILE | --check DIR... | --ids]\n", stderr);
    return 2;
}
