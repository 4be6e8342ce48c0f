#include "ui/presenter/window_front_end.h"

#include <utility>

#include "platform/host.h"
#include "ui/presenter/updater_dlg.h"

CRkResource* CRkWindowFrontEnd::Catalogue() const {
    return Dialog() != nullptr ? Dialog()->resource : m_pCatalogue;
}

bool CRkWindowFrontEnd::BringToFront() {
    const std::lock_guard lock(m_viewMutex);
    if (!m_restore) {
        return false;
    }
    // A second start of the program: the window comes back even from the task bar.
    m_restore();
    return true;
}

std::shared_ptr<void> CRkWindowFrontEnd::Attach(CRkUpdaterDlg& dlg, std::function<void()> restore) {
    {
        const std::lock_guard lock(m_viewMutex);
        m_restore = std::move(restore);
    }
    auto changes = Dialog()->host->Session().SubscribeDeviceChanges(
        [&dlg](const rk::RkDeviceChange& /*change*/) { dlg.OnDeviceChange(); });
    // Dropped right after the dialog ended: no more device changes, and a second copy finds
    // nothing to bring forward.
    struct Attached {
        CRkWindowFrontEnd* frontEnd;
        decltype(changes) subscription;
        ~Attached() {
            subscription.reset();
            const std::lock_guard lock(frontEnd->m_viewMutex);
            frontEnd->m_restore = nullptr;
        }
    };
    return std::make_shared<Attached>(this, std::move(changes));
}

void CRkWindowFrontEnd::RunDialog(const RkDialogSetup& setup) {
    SetRunningSetup(&setup);
    RkWindowDialogRun run;
    // The versions, the device's details and the details dump, shown in the window.
    run.dialog = RkProgramDialogParts(setup);
    run.dialog.dialog.owner = this;
    run.hidden = setup.silent && setup.autoStart;
    run.about = RkLoadAboutTexts(setup.resource);
    RunWindow(setup, std::move(run));
    SetRunningSetup(nullptr);
}
