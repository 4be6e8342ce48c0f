#include "ui/presenter/setup_owner.h"

void CRkSetupOwner::ReportError(RkResult code, bool logOnly) {
    if (m_pSetup != nullptr && m_pSetup->reportError) {
        m_pSetup->reportError(code, logOnly);
    }
}

void CRkSetupOwner::SetProcessExitCode(RkResult code) {
    if (m_pSetup != nullptr && m_pSetup->setExitCode) {
        m_pSetup->setExitCode(code);
    }
}

bool CRkSetupOwner::IsRecoveryDriverReady() {
    return m_pSetup == nullptr || !m_pSetup->recoveryDriverReady || m_pSetup->recoveryDriverReady();
}

void CRkSetupOwner::SetUpRecoveryDriver() {
    if (m_pSetup != nullptr && m_pSetup->setUpRecoveryDriver) {
        m_pSetup->setUpRecoveryDriver();
    }
}
