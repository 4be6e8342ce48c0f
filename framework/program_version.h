// The program's own version, as its version record holds it.
#pragma once

#include <string>
#include <string_view>

// Fields separated by ", " as the version record stores them; shown with "." in between.
inline constexpr std::string_view kRkProgramVersionRecord = "1, 785, 7, 009";

// The record shown as the program's version: "1, 785, 7, 009" as "1.785.7.009".
inline std::string RkProgramVersionText() {
    std::string version;
    for (const char c : kRkProgramVersionRecord) {
        if (c == ',') {
            version.push_back('.');
        } else if (c != ' ') {
            version.push_back(c);
        }
    }
    return version;
}
