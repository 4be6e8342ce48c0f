/*
 * Fills and counts "%s" places in one left-to-right pass. Inserted arguments are not scanned
 * again, so a "%s" inside a drive name stays as it is.
 */
#include "framework/text_format.h"

std::string RkFormatText(std::string_view format, std::span<const std::string_view> args) {
    std::string out;
    out.reserve(format.size());
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        if (c == '%' && i + 1 < format.size()) {
            if (format[i + 1] == 's') {
                if (next < args.size()) {
                    out.append(args[next]);
                }
                // Advances even when no argument was left.
                ++next;
                ++i;
                continue;
            }
            if (format[i + 1] == '%') {
                out.push_back('%');
                ++i;
                continue;
            }
        }
        out.push_back(c);
    }
    return out;
}

std::size_t RkCountTextArguments(std::string_view format) {
    std::size_t n = 0;
    // Comparing i + 1 keeps an empty text from underflowing. "%%s" counts 0, as the pair "%%" is
    // consumed first.
    for (std::size_t i = 0; i + 1 < format.size(); ++i) {
        if (format[i] == '%') {
            if (format[i + 1] == 's') {
                ++n;
            }
            ++i;  // "%%" and "%s" both use two characters
        }
    }
    return n;
}
