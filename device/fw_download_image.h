// The updater image as the boot-ROM devices download it: a firmware component of the drive
// table, in the user's language.
#pragma once

#include <cstdint>
#include <memory>

#include "device/download_image.h"
#include "firmware/fw_component.h"

class CRkFwDownloadImage : public IRkDownloadImage {
public:
    explicit CRkFwDownloadImage(std::unique_ptr<CRkFwComponent> component)
        : m_pComponent(std::move(component)) {}

    RkResult GetLoadResult() const override { return m_pComponent->GetErrorCode(); }
    bool IsUsable() const override { return m_pComponent->GetFormat() != rk::FormatText; }
    std::uint64_t GetPayloadSize() const override { return m_pComponent->GetSize(); }
    RkResult ReadPadded(std::uint64_t offset, std::uint32_t length,
                        CRkByteArray& destination) const override {
        return m_pComponent->ReadChecked(offset, length, destination);
    }
    const CRkFwComponent& GetComponent() const { return *m_pComponent; }

private:
    std::unique_ptr<CRkFwComponent> m_pComponent;
};

// The factory the engine hands to the boot-ROM devices. The component records itself in
// `pErrorRecord` (may be null) with its entry index, as every component does.
RkDownloadImageFactory MakeFwDownloadImageFactory(CRkConfigInfo* pConfig, CRkError* pErrorRecord,
                                                  std::uint16_t langId, RkFwSources sources = {});
