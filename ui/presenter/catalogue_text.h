// A text of the catalogue in the user's language, for the places where a window shows its own
// words and falls back to English.
#pragma once

#include <string>

class CRkResource;

// The catalogue's text `stringId` in the display flavour; empty without a catalogue, or when
// the catalogue has no such text or an empty one.
std::string RkCatalogueText(CRkResource* resource, int stringId);
