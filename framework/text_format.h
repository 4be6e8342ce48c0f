// Fills the "%s" places of a catalogue text. Catalogue texts (and their translations) are data,
// so the formatting must not trust them: only "%s" takes an argument, "%%" gives "%", every other
// "%" stays as it is, and a "%s" beyond the given arguments is replaced by nothing.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

std::string RkFormatText(std::string_view format, std::span<const std::string_view> args);

inline std::string RkFormatText(std::string_view format,
                                std::initializer_list<std::string_view> args) {
    return RkFormatText(format, std::span<const std::string_view>(args.begin(), args.size()));
}

// Number of "%s" places in a text ("%%" is not one).
std::size_t RkCountTextArguments(std::string_view format);
