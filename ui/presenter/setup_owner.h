// The dialog owner's calls as every front end answers them: forwarded to the application's
// set-up of the dialog that runs (RkDialogSetup), and, outside a run, nothing reported and the
// device access taken as ready.
#pragma once

#include "ui/presenter/dialog_services.h"
#include "ui/presenter/front_end.h"

class CRkSetupOwner : public IRkDialogOwner {
public:
    void ReportError(RkResult code, bool logOnly) override;
    void SetProcessExitCode(RkResult code) override;
    bool IsRecoveryDriverReady() override;
    void SetUpRecoveryDriver() override;

protected:
    // The set-up of the dialog that runs; null outside a run. Not owned.
    const RkDialogSetup* RunningSetup() const { return m_pSetup; }
    void SetRunningSetup(const RkDialogSetup* setup) { m_pSetup = setup; }

private:
    const RkDialogSetup* m_pSetup = nullptr;
};
