// A language id's name as its own speakers write it ("Deutsch", "日本語", "American English"),
// from Qt's locale data, for the language list; the English name where Qt has none.
#pragma once

#include <cstdint>
#include <string>

std::string RkQtNativeLanguageName(std::uint16_t langId);
