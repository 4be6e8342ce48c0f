/*
 * Copies name and codes out of the failed object, so the record can outlive it. Extra text from an
 * earlier failure stays until replaced or cleared.
 */
#include "framework/error.h"

void CRkError::SaveStatus(const CRkBase& failed) {
    m_sourceName = failed.GetObjectName();
    m_code = failed.GetErrorCode();
    m_sysCode = failed.GetSystemError();
}

void CRkError::SaveStatusWithIndex(const CRkBase& failed, std::uint8_t driveIndex) {
    m_driveIndex = driveIndex;
    SaveStatus(failed);
}

void CRkError::SaveStatusWithText(const CRkBase& failed, std::string_view text) {
    m_extraText = text;
    SaveStatus(failed);
}

void CRkError::Clear() {
    m_sourceName.clear();
    m_extraText.clear();
    m_code = 0;
    m_sysCode = 0;
}
