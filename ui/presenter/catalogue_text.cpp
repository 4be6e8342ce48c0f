#include "ui/presenter/catalogue_text.h"

#include "framework/resource.h"

std::string RkCatalogueText(CRkResource* resource, int stringId) {
    std::string text;
    if (resource == nullptr || resource->LoadText(stringId, &text, kTextDisplay) != RKERR_SUCCESS) {
        return {};
    }
    return text;
}
