// The program's own version, as its version record holds it.
#pragma once

#include <string_view>

// Fields separated by ", " as the version record stores them; shown with "." in between.
inline constexpr std::string_view kRkProgramVersionRecord = "1, 785, 7, 009";
