// Common base of the objects that stand for the player in one of its forms: each implements the
// form lifecycle of device/player_form.h.
#pragma once

#include <string_view>

#include "device/device_context.h"
#include "device/player_form.h"
#include "framework/base.h"

class CRkDevice : public CRkBase, public IRkPlayerForm {
public:
    CRkDevice(const RkDeviceContext& context, std::string_view objName)
        : CRkBase(objName), m_context(context) {}

    const RkDeviceContext& GetContext() const { return m_context; }

protected:
    RkDeviceContext m_context;
};
