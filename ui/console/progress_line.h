// The terminal's progress line: a bar, the percentage and, where the steps are transfers of a
// known size, the bytes done of the total, the rate and the time left:
//
//   [##########----------]  50%  1.5 MiB / 3.0 MiB  750 KiB/s  0:02 left
//
// Pure text; the terminal decides where it goes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace rk::console {

struct RkProgressFigures {
    std::uint64_t done = 0;   // steps of the whole run done
    std::uint64_t total = 0;  // steps in all; 0: unknown (no bar, no percentage)
    // The transfer under way (an image written or read back): bytes done of its total; a
    // total of 0 when no transfer is under way (then no bytes, rate or time left).
    std::uint64_t bytesDone = 0;
    std::uint64_t bytesTotal = 0;
    // Real time since the transfer began, in milliseconds.
    std::uint64_t elapsedMs = 0;
};

// "512 B", "64.0 KiB", "1.5 MiB", "2.0 GiB".
std::string FormatBytes(std::uint64_t bytes);
// "0:07", "12:34", "1:02:03".
std::string FormatDuration(std::uint64_t seconds);
// Columns a UTF-8 text takes on a terminal: one a character, two for the wide characters of
// Chinese, Japanese and Korean.
std::size_t TextColumns(std::string_view text);
// The whole line, at most `width` columns (the bar shrinks first, then the figures go; the
// percentage always stays). `done` beyond `total` counts as `total`. `timeLeft` places the time
// left in the user's language ("%s left").
std::string FormatProgressLine(const RkProgressFigures& figures, std::size_t width,
                               std::string_view timeLeft = "%s left");

}  // namespace rk::console
