// Names of a FAT directory: the 8.3 short name every entry has, and the long name (UTF-16, in
// entries of 13 characters before the short one) that holds any other name.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace rksim {

using ShortName = std::array<std::uint8_t, 11>;  // base padded to 8, extension padded to 3

inline constexpr std::size_t kMaxLongName = 255;  // UTF-16 units

// A name the volume can hold: not empty, not "." or "..", no control character or any of
// " * / : < > ? \ |, valid UTF-8, at most 255 UTF-16 units, not ending in a space or a dot.
bool ValidFileName(std::string_view name);

// The short name of `name`, and whether a long name is needed beside it. A name that is a
// short name already (upper case, 8.3) is kept; any other gets a basis name with a "~N" tail,
// the first one `taken` does not know.
ShortName MakeShortName(std::string_view name, const std::function<bool(const ShortName&)>& taken,
                        bool& needsLongName);

// "BASE.EXT" of a short name, in lower case where the entry's case flags say so.
std::string ShortNameText(const ShortName& shortName, std::uint8_t caseFlags);

std::uint8_t ShortNameChecksum(const ShortName& shortName);

// UTF-8 and UTF-16 both ways; nothing for a sequence that is not valid.
std::optional<std::u16string> Utf16(std::string_view utf8);
std::optional<std::string> Utf8(std::u16string_view utf16);

// FAT compares names without regard to the case of ASCII letters.
bool SameFileName(std::string_view a, std::string_view b);

}  // namespace rksim
