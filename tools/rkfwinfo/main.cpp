// rkfwinfo: shows what firmware images hold — layout, signature, versions, firmware flags and
// payload — or what is wrong with them. Exit code 0 only when every image is usable.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include <CLI/CLI.hpp>

#include "firmware/product_records.h"
#include "firmware/resource_store.h"
#include "tools/rkfwinfo/image_report.h"

namespace {

rk::RkImageReport DescribeFile(const std::string& path, rk::RkTextSource source) {
    // With an error code these calls report failure without throwing, so one bad path doesn't stop
    // the other files.
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        return rk::UnreadableImage(path, "is a directory");
    }
    // A path that doesn't exist is not a directory, so it passes the check above and gets its
    // message here.
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) {
        return rk::UnreadableImage(path, "cannot open: " + ec.message());
    }
    // Checked before the buffer is allocated, so an oversized file is neither loaded nor given
    // memory.
    if (size > rk::kMaxImageSize) {
        return rk::UnreadableImage(path, "larger than the " + std::to_string(rk::kMaxImageSize) +
                                             " bytes an image may have");
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return rk::UnreadableImage(path, std::string("cannot open: ") + std::strerror(errno));
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
    // Fewer bytes than the size asked for means a failed read or a file that shrank meanwhile. An
    // empty file passes, with 0 equal to 0, and is left to DescribeImage to judge.
    if (in.gcount() != static_cast<std::streamsize>(size)) {
        return rk::UnreadableImage(path, "read error");
    }
    return rk::DescribeImage(path, bytes, source);
}

// The images bound into this program, found as the updater finds them: by the firmware map.
std::vector<rk::RkImageReport> DescribeBound() {
    std::vector<rk::RkImageReport> reports;
    const rk::CRkResourceStore& store = rk::ProgramResources();
    std::vector<rk::RkFirmwareMapEntry> map;
    if (rk::ReadFirmwareMap(store, &map) != RKERR_SUCCESS) {
        // An unusable map still yields one report, so the failure is printed and makes the exit
        // code 1.
        reports.push_back(
            rk::UnreadableImage("bound", "the firmware map (record 153) is unusable"));
        return reports;
    }
    for (const rk::RkFirmwareMapEntry& entry : map) {
        // The longest label takes 48 characters: 30 of fixed text, ten decimal digits and eight
        // hexadecimal ones.
        char label[64];
        std::snprintf(label, sizeof label, " (RKMPFWRESTYPE %u, language 0x%X)", entry.resourceId,
                      unsigned{entry.lang});
        const rk::RkBoundItem* item =
            store.Find(rk::kFirmwareResType, entry.resourceId, entry.lang);
        // A map entry without its image becomes a report of its own, and the remaining entries are
        // still shown.
        if (item == nullptr) {
            reports.push_back(rk::UnreadableImage("bound:" + entry.name + label, "not bound"));
            continue;
        }
        reports.push_back(rk::DescribeImage("bound:" + entry.name + label, item->data,
                                            rk::RkTextSource::kResource));
    }
    return reports;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Shows the layout, versions, firmware flags and payload of firmware images."};
    // Options are "--name" on every system: a path such as /tmp/x is never read as one.
    app.allow_windows_style_options(false);
    std::vector<std::string> files;
    bool json = false;
    bool bound = false;
    bool asBound = false;
    app.add_option("FILE", files, "firmware image files");
    app.add_flag("--json", json, "print one JSON array instead of text");
    app.add_flag("--bound", bound, "also show the images bound into this program");
    app.add_flag("--as-bound", asBound,
                 "read the text of the files as a bound image's (lines end in a carriage "
                 "return) instead of as a file's (lines end in a line feed, 79 characters at "
                 "most)");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 reports a request for help as a parse error with code 0, so help ends with 0 and
        // real usage errors with 2. That leaves 1 for unusable images.
        app.exit(e);
        return e.get_exit_code() == 0 ? 0 : 2;
    }
    if (files.empty() && !bound) {
        std::cerr << app.help();
        return 2;
    }

    std::vector<rk::RkImageReport> reports;
    if (bound) {
        // Assigned, not appended, so this has to run before the files are added; bound images
        // therefore come first in the output.
        reports = DescribeBound();
    }
    for (const std::string& file : files) {
        // The flag affects only files; bound images are read as resources in any case.
        reports.push_back(
            DescribeFile(file, asBound ? rk::RkTextSource::kResource : rk::RkTextSource::kFile));
    }

    bool allUsable = true;
    nlohmann::json array = nlohmann::json::array();
    for (const rk::RkImageReport& report : reports) {
        // One unusable report settles the exit code, but the loop goes on so that every image is
        // shown.
        allUsable = allUsable && report.usable;
        if (json) {
            // JSON is collected and printed once after the loop, so the output is a single array
            // even for one image.
            array.push_back(rk::ReportJson(report));
        } else {
            std::cout << rk::ReportText(report);
        }
    }
    if (json) {
        std::cout << array.dump(2) << "\n";
    }
    return allUsable ? 0 : 1;
}
