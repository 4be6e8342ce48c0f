#include "ui/presenter/dialog_assembly.h"

#include <filesystem>
#include <system_error>

#include "firmware/resource_store.h"
#include "platform/host.h"

namespace {

std::string CurrentDir() {
    std::error_code error;
    std::string dir = std::filesystem::current_path(error).string();
    return error ? std::string() : dir;
}

}  // namespace

RkDialogAssemblyParts RkProgramDialogParts(const RkDialogSetup& setup) {
    RkDialogAssemblyParts parts;
    parts.layout = setup.layout;
    parts.modal = !setup.autoStart;
    parts.updater = setup.updater;
    parts.host = setup.host;
    parts.dialog.config = setup.config;
    parts.dialog.cmdLine = setup.cmdLine;
    parts.dialog.resource = setup.resource;
    parts.dialog.logger = setup.logger;
    parts.dialog.clock = setup.host != nullptr ? &setup.host->Clock() : nullptr;
    parts.dialog.records = &rk::ProgramResources();
    parts.details = RkDetailsSetup{nullptr, CurrentDir()};
    return parts;
}

CRkDialogAssembly::CRkDialogAssembly(const RkDialogAssemblyParts& parts) {
    RkDialogParts dialog = parts.dialog;
    if (parts.updater != nullptr) {
        m_engine = std::make_unique<CRkUpdaterEngine>(*parts.updater, *dialog.config, *parts.host);
        dialog.engine = m_engine->Ports();
    }
    if (parts.details) {
        RkDetailsDisplayParts details;
        details.view = dialog.view;
        details.engine = dialog.engine;
        details.owner = dialog.owner;
        details.config = dialog.config;
        details.resource = dialog.resource;
        details.logger = dialog.logger;
        details.versionDialog = parts.details->versionDialog;
        details.boundResources = dialog.records != nullptr
                                     ? static_cast<std::uint32_t>(dialog.records->Items().size())
                                     : 0;
        details.currentDir = parts.details->currentDir;
        m_details = std::make_unique<CRkDetailsDisplay>(parts.layout, details);
        dialog.details = m_details.get();
    }
    m_dlg = std::make_unique<CRkUpdaterDlg>(parts.layout, dialog);
    m_dlg->SetModal(parts.modal);
}

CRkDialogAssembly::~CRkDialogAssembly() {
    m_dlg.reset();
    m_details.reset();
    m_engine.reset();
}
