#include "device/boot_rom_device.h"

#include <utility>

CRkBootRomDevice::CRkBootRomDevice(const RkDeviceContext& context, RkBootRomSetup setup,
                                   std::string_view objName)
    : CRkDevice(context, objName), m_setup(std::move(setup)) {}

RkResult CRkBootRomDevice::LoadImage(std::uint8_t entryIndex) {
    m_pImage = m_setup.makeImage ? m_setup.makeImage(entryIndex) : nullptr;
    if (!m_pImage) {
        return Fail(RKERR_NO_MEMORY);
    }
    // The image has recorded its own failure. A refused image is not kept, so that nothing
    // of it can be downloaded.
    if (const RkResult loaded = m_pImage->GetLoadResult(); loaded != RKERR_SUCCESS) {
        m_pImage.reset();
        return SetError(loaded);
    }
    // An empty payload would leave nothing to announce and no block to write; the boot ROM
    // would wait for ever. Treat it like an image without data.
    if (!m_pImage->IsUsable() || m_pImage->GetPayloadSize() == 0) {
        m_pImage.reset();
        return Fail(RKERR_FW_FILE_OPEN);
    }
    return RKERR_SUCCESS;
}

RkResult CRkBootRomDevice::Fail(RkResult code, rk::RkSysError systemError) {
    SetError(code, systemError);
    if (m_context.pError != nullptr) {
        m_context.pError->SaveStatus(*this);
    }
    return code;
}
