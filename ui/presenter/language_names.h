// Display names of the language ids the language list offers (the ids bound with the firmware
// images). The program's own string tables cover nine languages; their ids, and the invariant
// language that images bound for every language carry, have names of their own.
#pragma once

#include <cstdint>
#include <string>

// The exact id's name, else its primary language's (low 10 bits), else "Language 0xNNNN".
std::string RkLanguageDisplayName(std::uint16_t langId);
