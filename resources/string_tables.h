// The string tables compiled into the program from resources/strings (nine languages; English
// is complete, the others fall back to it entry by entry).
#pragma once

#include <span>

#include "framework/string_table.h"

std::span<const RkStringTable> RkBuiltInStringTables();
