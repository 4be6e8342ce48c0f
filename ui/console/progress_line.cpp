#include "ui/console/progress_line.h"

#include <algorithm>
#include <cstdio>

#include "framework/text_format.h"
#include "ui/presenter/progress_model.h"

namespace rk::console {

std::string FormatBytes(std::uint64_t bytes) {
    return RkFormatBytes(bytes);
}

std::string FormatDuration(std::uint64_t seconds) {
    return RkFormatDuration(seconds);
}

namespace {

// Ranges of East Asian characters that terminals draw two columns wide.
bool IsWide(char32_t c) {
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) ||
           (c >= 0x3041 && c <= 0x33FF) || (c >= 0x3400 && c <= 0x4DBF) ||
           (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
           (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
           (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
}

}  // namespace

std::size_t TextColumns(std::string_view text) {
    std::size_t columns = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The length of the sequence by its lead byte; a stray byte counts as one character.
        std::size_t length = 1;
        char32_t c = lead;
        if (lead >= 0xF0 && lead < 0xF8) {
            length = 4;
            c = lead & 0x07U;
        } else if (lead >= 0xE0) {
            length = 3;
            c = lead & 0x0FU;
        } else if (lead >= 0xC0) {
            length = 2;
            c = lead & 0x1FU;
        }
        // A lead byte that starts no valid sequence, or a sequence cut off by the end of the text,
        // is taken as a single byte. This keeps the loop below from reading past the end.
        if (lead >= 0xC0 && (lead >= 0xF8 || i + length > text.size())) {
            length = 1;
        }
        for (std::size_t k = 1; k < length; ++k) {
            c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3FU);
        }
        columns += length > 1 && IsWide(c) ? 2 : 1;
        i += length;
    }
    return columns;
}

std::string FormatProgressLine(const RkProgressFigures& figures, std::size_t width,
                               std::string_view timeLeft) {
    const std::uint64_t total = figures.total;
    // Clamped so that the percentage stays within 100 and the filled part never exceeds the bar,
    // which would make the unsigned subtraction at the end wrap.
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
            // Bytes per second from milliseconds: 3000000 bytes in 1500 ms give 2000000.
            const std::uint64_t rate = doneBytes * 1000 / figures.elapsedMs;
            more += "  " + FormatBytes(rate) + "/s";
            // The division rounds down to 0 below one byte a second, and the rate is a divisor
            // next.
            if (rate != 0) {
                // Rounds up, so 2500 bytes left at 1000 a second show as 3 seconds, and 0 appears
                // only when nothing is left.
                const std::string left = FormatDuration((totalBytes - doneBytes + rate - 1) / rate);
                more += "  " + RkFormatText(timeLeft, {left});
            }
        }
        // The byte figures, rate and time left go in together or not at all.
        if (TextColumns(tail) + TextColumns(more) <= width) {
            tail += more;
        }
    }
    // Cut only where the tail is the percentage alone (the figures join it only when they fit).
    const std::size_t columns = TextColumns(tail);
    if (total == 0) {
        return columns <= width ? tail : tail.substr(0, width);
    }
    // "[" bar "]" and two blanks before the figures; a bar under 10 cells says nothing.
    constexpr std::size_t kFrame = 4;
    if (width < columns + kFrame + 10) {
        return columns <= width ? tail : tail.substr(0, width);
    }
    // At most 40 cells: a width of 80 with the 4-column tail " 50%" leaves 72, cut to 40, and 5 of
    // 10 steps fill 20 of them.
    const std::size_t cells = std::min<std::size_t>(width - columns - kFrame, 40);
    const auto filled = static_cast<std::size_t>(done * cells / total);
    return "[" + std::string(filled, '#') + std::string(cells - filled, '-') + "]  " + tail;
}

}  // namespace rk::console
