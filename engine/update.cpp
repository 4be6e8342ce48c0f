// The update run: the work of the options word. Not written yet; every entry refuses.
#include "engine/updater.h"

void CRkUpdater::PrepareProgress(RkUpdateOptions /*options*/) {}

RkResult CRkUpdater::BeforeUpdate() {
    return RKERR_NOT_SUPPORTED;
}

RkResult CRkUpdater::AfterUpdate() {
    return RKERR_NOT_SUPPORTED;
}

RkResult CRkUpdater::Update(RkUpdateOptions /*options*/) {
    return RKERR_NOT_SUPPORTED;
}

RkResult CRkUpdater::SaveSettingsDrive(std::string_view /*fileName*/) {
    return RKERR_NOT_SUPPORTED;
}

RkResult CRkUpdater::RestoreSettingsDrive(std::string_view /*fileName*/) {
    return RKERR_NOT_SUPPORTED;
}
