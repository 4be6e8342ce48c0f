#include "ui/console/progress_line.h"

#include <algorithm>
#include <cstdio>

namespace rk::console {

std::string FormatBytes(std::uint64_t bytes) {
    static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
    if (bytes < 1024) {
        return std::to_string(bytes) + " B";
    }
    double value = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    while (value >= 1024.0 && unit + 1 < std::size(kUnits)) {
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    return text;
}

std::string FormatDuration(std::uint64_t seconds) {
    char text[32];
    if (seconds >= 3600) {
        std::snprintf(
            text, sizeof text, "%llu:%02u:%02u", static_cast<unsigned long long>(seconds / 3600),
            static_cast<unsigned>(seconds / 60 % 60), static_cast<unsigned>(seconds % 60));
    } else {
        std::snprintf(text, sizeof text, "%u:%02u", static_cast<unsigned>(seconds / 60),
                      static_cast<unsigned>(seconds % 60));
    }
    return text;
}

std::string FormatProgressLine(const RkProgressFigures& figures, std::size_t width) {
    const std::uint64_t total = figures.total;
    const std::uint64_t done = std::min(figures.done, total);
    const unsigned percent = total == 0 ? 0 : static_cast<unsigned>(done * 100 / total);

    char percentText[8];
    std::snprintf(percentText, sizeof percentText, "%3u%%", percent);
    std::string tail = total == 0 ? std::string() : std::string(percentText);

    if (figures.bytesTotal != 0) {
        const std::uint64_t totalBytes = figures.bytesTotal;
        const std::uint64_t doneBytes = std::min(figures.bytesDone, totalBytes);
        std::string more = "  " + FormatBytes(doneBytes) + " / " + FormatBytes(totalBytes);
        // Rate and time left only once a measurable time has passed.
        if (figures.elapsedMs >= 200 && doneBytes != 0) {
            const std::uint64_t rate = doneBytes * 1000 / figures.elapsedMs;
            more += "  " + FormatBytes(rate) + "/s";
            if (rate != 0) {
                more += "  " + FormatDuration((totalBytes - doneBytes + rate - 1) / rate) + " left";
            }
        }
        if (tail.size() + more.size() <= width) {
            tail += more;
        }
    }
    if (total == 0) {
        return tail.substr(0, width);
    }
    // "[" bar "]" and two blanks before the figures; a bar under 10 cells says nothing.
    constexpr std::size_t kFrame = 4;
    if (width < tail.size() + kFrame + 10) {
        return tail.substr(0, width);
    }
    const std::size_t cells = std::min<std::size_t>(width - tail.size() - kFrame, 40);
    const auto filled = static_cast<std::size_t>(done * cells / total);
    return "[" + std::string(filled, '#') + std::string(cells - filled, '-') + "]  " + tail;
}

}  // namespace rk::console
