// Texts between the program (UTF-8) and the Windows interfaces (UTF-16).
#pragma once

#include <string>
#include <string_view>

// UTF-8 to UTF-16; invalid sequences become U+FFFD.
std::wstring RkWide(std::string_view text);
// UTF-16 to UTF-8.
std::string RkUtf8(std::wstring_view text);

class CRkResource;

// A text of the catalogue in the user's language; `english` without it.
std::wstring RkWin32CatalogueText(CRkResource* resource, int stringId, const wchar_t* english);
