#include "ui/presenter/about_texts.h"

#include "config/config_info.h"
#include "framework/resource.h"

namespace {

std::string Text(CRkResource& resource, int id) {
    std::string text;
    resource.LoadText(id, &text, kTextDisplay);
    return text;
}

}  // namespace

RkAboutTexts RkLoadAboutTexts(CRkResource* resource) {
    RkAboutTexts about;
    if (resource == nullptr) {
        return about;
    }
    about.caption = Text(*resource, CRkConfigInfo::kIdAboutCaption);
    about.product = Text(*resource, CRkConfigInfo::kIdProductName);
    about.notice = Text(*resource, CRkConfigInfo::kIdAboutNotice);
    resource->GetVersionText(&about.version);
    return about;
}
