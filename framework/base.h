// Root of every framework object: a name for error reports and the codes of the last failure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "framework/result.h"

class CRkBase {
public:
    explicit CRkBase(std::string_view objName) : m_objName(objName) {}
    CRkBase(const CRkBase&) = default;
    CRkBase& operator=(const CRkBase&) = default;
    CRkBase(CRkBase&&) = default;
    CRkBase& operator=(CRkBase&&) = default;
    virtual ~CRkBase() = default;

    virtual RkResult GetErrorCode() const { return m_lastError; }
    virtual std::uint32_t GetSystemError() const { return m_systemError; }
    std::string GetObjectName() const { return m_objName; }

protected:
    // Stores the codes of a failure and hands the program code back, so that a failing path
    // can read `return SetError(RKERR_..., errno);`.
    RkResult SetError(RkResult code, std::uint32_t systemError = 0) {
        m_lastError = code;
        m_systemError = systemError;
        return code;
    }
    void ClearError() {
        m_lastError = 0;
        m_systemError = 0;
    }

    RkResult m_lastError = 0;
    std::uint32_t m_systemError = 0;
    std::string m_objName;
};
