// The dialog's engine ports over the real engine, CRkUpdater, and the host it runs on: the run
// port is the engine's own (CRkUpdaterRunPort), the details port forwards to the engine's
// queries.
#pragma once

#include "engine/updater.h"
#include "engine/updater_run_port.h"
#include "ui/presenter/details_port.h"

class CRkUpdaterEngine final : public IRkDetailsPort {
public:
    // Neither is owned; both must outlive the adapter.
    CRkUpdaterEngine(CRkUpdater& updater, CRkConfigInfo& config, rk::IRkHost& host)
        : m_updater(updater), m_host(host), m_run(updater, config, host) {}

    RkEnginePorts Ports() { return {&m_run, this}; }
    IRkRunPort& Run() { return m_run; }

    // Progress reports go to `route` in place of the dialog (a front end that watches them on
    // their way to it, as the terminal's progress line does); set before the dialog starts, so
    // that the search worker never sees the engine's progress change.
    void RouteProgress(CRkProgress* route) { m_route = route; }
    void AttachDialog(CRkProgress* progress, rk::IRkSignal* quit) override {
        m_updater.SetProgress(progress != nullptr && m_route != nullptr ? m_route : progress);
        m_updater.SetQuitSignal(quit);
    }
    void SetLanguage(std::uint16_t langId) override { m_updater.SetLanguage(langId); }
    void CloseDevice() override { m_updater.CloseDevice(); }

    RkResult GetChipId(std::uint16_t* out) const override { return m_updater.GetChipId(out); }
    RkResult GetRomRevision(std::uint16_t* out) const override {
        return m_updater.GetRomRevision(out);
    }
    RkResult GetDeviceProperty(std::uint8_t property, std::uint32_t* out) override {
        return m_updater.GetDeviceProperty(property, out);
    }
    RkResult ReadChipSerialNumber(std::vector<std::uint8_t>* out) override {
        return m_updater.ReadChipSerialNumber(out);
    }

    RkResult GetUpgradeProductVersion(CRkVersionInfo* out) override {
        return m_updater.GetUpgradeProductVersion(out);
    }
    RkResult CollectUpgradeVersions(CRkVersionInfo* product,
                                    std::unique_ptr<CRkVersionInfoPtrArray>* list) override {
        return m_updater.CollectUpgradeVersions(product, list);
    }
    RkResult GetComponentVersionLists(std::unique_ptr<CRkVersionInfoPtrArray>* current,
                                      std::unique_ptr<CRkVersionInfoPtrArray>* upgrade) override {
        return m_updater.GetComponentVersionLists(current, upgrade);
    }

    RkResult GetMediaType(std::uint8_t* out) override { return m_updater.GetMediaType(out); }
    RkResult GetChipSelectCount(std::uint32_t* out) override {
        return m_updater.GetChipSelectCount(out);
    }
    RkResult GetNandManufacturerId(std::uint32_t* out) override {
        return m_updater.GetNandManufacturerId(out);
    }
    RkResult GetNandId(std::uint64_t* out) override { return m_updater.GetNandId(out); }
    RkResult GetMediaCapacity(std::uint64_t* out) override {
        return m_updater.GetMediaCapacity(out);
    }
    RkResult GetMediaPageSize(std::uint32_t* out) override {
        return m_updater.GetMediaPageSize(out);
    }
    RkResult GetDataDriveInfo(std::uint32_t index, CRkUpdater::DataDriveInfo* out) override {
        return m_updater.GetDataDriveInfo(index, out);
    }
    rk::RkSysError QueryVolume(char letter, rk::RkVolumeInfo* out) override {
        return m_host.VolumeFiles().QueryVolume(letter, *out);
    }

    RkResult FindMscDevice() override { return m_updater.FindMscDevice(RkSearchType::kSearchAny); }
    void InvalidateDeviceInfo() override { m_updater.InvalidateDeviceInfo(); }

private:
    CRkUpdater& m_updater;
    rk::IRkHost& m_host;
    CRkUpdaterRunPort m_run;  // the run's part: one implementation for every caller
    CRkProgress* m_route = nullptr;
};
