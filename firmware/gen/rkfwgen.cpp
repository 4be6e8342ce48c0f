// Build step: writes our sample product images (bound into the program) and the test images.
//   rkfwgen OUTDIR   ->  OUTDIR/firmware.sb, OUTDIR/updater.sb, OUTDIR/testimages/*.sb
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "firmware/gen/sample_images.h"

namespace {

// One check after the close covers all steps: a failed open or write leaves the stream in a failed
// state, and the close flushes the buffered bytes, so an error that shows only then is caught too.
// An existing file is replaced.
bool WriteImage(const std::filesystem::path& path, const rk::RkSampleImage& image) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.bytes.data()),
              static_cast<std::streamsize>(image.bytes.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "rkfwgen: cannot write %s\n", path.string().c_str());
        return false;
    }
    return true;
}

}  // namespace

// Returns 2 for wrong usage and 1 at the first failure, leaving the images already written in
// place.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: rkfwgen OUTDIR\n");
        return 2;
    }
    const std::filesystem::path out = argv[1];
    std::error_code ec;
    // Also creates OUTDIR itself as the parent; directories that already exist are no error. It
    // must come first, because opening an output file creates no directories.
    std::filesystem::create_directories(out / "testimages", ec);
    if (ec) {
        std::fprintf(stderr, "rkfwgen: cannot create %s: %s\n", out.string().c_str(),
                     ec.message().c_str());
        return 1;
    }
    for (const auto& image : rk::ProductSampleImages()) {
        if (!WriteImage(out / image.name, image)) {
            return 1;
        }
    }
    for (const auto& image : rk::TestSampleImages()) {
        if (!WriteImage(out / "testimages" / image.name, image)) {
            return 1;
        }
    }
    return 0;
}
