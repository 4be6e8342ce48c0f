/*
 * Supplies boot-ROM devices with updater images, turning an allocation failure into a null
 * pointer.
 */
#include "device/fw_download_image.h"

#include <new>

RkDownloadImageFactory MakeFwDownloadImageFactory(CRkConfigInfo* pConfig, CRkError* pErrorRecord,
                                                  std::uint16_t langId, RkFwSources sources) {
    // The pointers are captured by value, so what they point at must outlive the factory.
    return [=](std::uint8_t entryIndex) -> std::unique_ptr<IRkDownloadImage> {
        try {
            return std::make_unique<CRkFwDownloadImage>(std::make_unique<CRkFwComponent>(
                pConfig, pErrorRecord, entryIndex, langId, "CRkFwComponent", sources));
        } catch (const std::bad_alloc&) {
            return nullptr;  // the device reports RKERR_NO_MEMORY
        }
    };
}
