// The About box's texts, as every window shows them.
#pragma once

#include <string>

class CRkResource;

// The About box's texts: caption (product string 4004), product name (4005), notice (4002) and
// the version line (string 3626 followed by the program's version).
struct RkAboutTexts {
    std::string caption = "About";
    std::string product;
    std::string notice;
    std::string version;
};

// The texts from the catalogue; the defaults without one.
RkAboutTexts RkLoadAboutTexts(CRkResource* resource);
