// The name of a language in its own words, from the system's locale data, for the language list.
#pragma once

#include <cstdint>
#include <string>

// "Deutsch" for 0x0407, "日本語" for 0x0411; the two Chinese scripts with their region, as the
// system names them. At most 64 characters; the presenter's English name where the system has
// none.
std::string RkWin32NativeLanguageName(std::uint16_t langId);
