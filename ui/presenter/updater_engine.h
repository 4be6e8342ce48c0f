// The dialog's engine port over the real engine, CRkUpdater, and the host it runs on.
#pragma once

#include "engine/updater.h"
#include "engine/updater_run_port.h"
#include "ui/presenter/dialog_engine.h"

class CRkUpdaterEngine final : public IRkDialogEngine {
public:
    // Neither is owned; both must outlive the adapter.
    CRkUpdaterEngine(CRkUpdater& updater, CRkConfigInfo& config, rk::IRkHost& host)
        : m_updater(updater), m_host(host), m_run(updater, config, host) {}

    // Progress reports go to `route` in place of the dialog (a front end that watches them on
    // their way to it, as the terminal's progress line does); set before the dialog starts, so
    // that the search worker never sees the engine's progress change.
    void RouteProgress(CRkProgress* route) { m_route = route; }
    void SetProgress(CRkProgress* progress) override {
        m_updater.SetProgress(progress != nullptr && m_route != nullptr ? m_route : progress);
    }
    void SetQuitSignal(rk::IRkSignal* quit) override { m_updater.SetQuitSignal(quit); }
    void SetLanguage(std::uint16_t langId) override { m_updater.SetLanguage(langId); }

    RkResult InitializeDeviceInterface(bool duringRun) override {
        return m_updater.InitializeDeviceInterface(duringRun);
    }
    void CloseDevice() override { m_updater.CloseDevice(); }
    RkDeviceMode GetMode() const override { return m_updater.GetMode(); }
    RkResult ResetToUpdater() override { return m_updater.ResetToUpdater(); }
    RkResult FindPlayerAgain() override { return m_run.FindPlayerAgain(); }
    std::unique_ptr<rk::IRkHostToken> WatchRemovals(std::function<void()> onRemoval) override {
        return m_run.WatchRemovals(std::move(onRemoval));
    }

    std::uint16_t GetDriveLetter() const override { return m_updater.GetDriveLetter(); }
    void GetChipId(std::uint16_t* out) const override { m_updater.GetChipId(out); }
    void GetProtocolVersion(std::uint8_t* major, std::uint8_t* minor) const override {
        m_updater.GetProtocolVersion(major, minor);
    }
    RkResult GetVersions(CRkVersionInfo* current, CRkVersionInfo* upgrade) override {
        return m_updater.GetVersions(current, upgrade);
    }
    RkResult GetUpgradeProductVersion(CRkVersionInfo* out) override {
        return m_updater.GetUpgradeProductVersion(out);
    }
    RkResult GetRomRevision(std::uint16_t* out) const override {
        return m_updater.GetRomRevision(out);
    }
    RkResult GetDeviceProperty(std::uint8_t property, std::uint32_t* out) override {
        return m_updater.GetDeviceProperty(property, out);
    }
    RkResult GetChipSerialNumber(std::vector<std::uint8_t>* out) override;
    RkResult GetComponentVersionLists(std::unique_ptr<CRkVersionInfoPtrArray>* current,
                                      std::unique_ptr<CRkVersionInfoPtrArray>* upgrade) override {
        return m_updater.GetComponentVersionLists(current, upgrade);
    }
    RkResult CollectUpgradeVersions(std::unique_ptr<CRkVersionInfoPtrArray>* list) override {
        CRkVersionInfo product;
        return m_updater.CollectUpgradeVersions(&product, list);
    }
    RkResult GetMediaType(std::uint8_t* out) override { return m_updater.GetMediaType(out); }
    RkResult GetChipSelectCount(std::uint32_t* out) override {
        return m_updater.GetChipSelectCount(out);
    }
    // The low byte of the device's answer.
    RkResult GetNandManufacturerId(std::uint8_t* out) override;
    RkResult GetNandId(std::uint64_t* out) override { return m_updater.GetNandId(out); }
    RkResult GetMediaCapacity(std::uint64_t* out) override {
        return m_updater.GetMediaCapacity(out);
    }
    RkResult GetMediaPageSize(std::uint32_t* out) override {
        return m_updater.GetMediaPageSize(out);
    }
    RkResult GetDataDrive(DataDrive* out) override;
    rk::RkSysError QueryVolume(char letter, rk::RkVolumeInfo* out) override {
        return m_host.VolumeFiles().QueryVolume(letter, *out);
    }
    RkResult FindMscDevice() override { return m_updater.FindMscDevice(RkSearchType::kSearchAny); }
    void InvalidateDeviceInfo() override { m_updater.InvalidateDeviceInfo(); }
    RkResult QueryLicenseStoreCorrupt(bool* corrupt) override {
        return m_updater.QueryLicenseStoreCorrupt(corrupt);
    }
    RkResult QueryReallocationNeeded(bool* needed) override {
        return m_run.QueryReallocationNeeded(needed);
    }
    RkResult CheckFirmwareComponents() override { return m_run.CheckFirmwareComponents(); }
    std::uint16_t GetDeviceFeatures() const override { return m_run.GetDeviceFeatures(); }

    RkResult SurveyDataArea(RkDataAreaSurvey* out) override { return m_run.SurveyDataArea(out); }
    void SetKeepDataArea(bool keep) override { m_run.SetKeepDataArea(keep); }
    void PrepareProgress(RkUpdateOptions options) override { m_updater.PrepareProgress(options); }
    RkResult BeforeUpdate() override { return m_updater.BeforeUpdate(); }
    RkResult Update(RkUpdateOptions options) override { return m_updater.Update(options); }
    RkUpdateOptions GetRunOptions() const override { return m_updater.GetRunOptions(); }
    RkResult AfterUpdate() override { return m_updater.AfterUpdate(); }
    RkResult ResetChip() override { return m_updater.ResetChip(); }

    rk::RkSysError DeleteRootFile(char letter, std::string_view name, bool* existed) override {
        return m_run.DeleteRootFile(letter, name, existed);
    }
    void RecordError(RkResult code, std::uint32_t systemError) override {
        m_run.RecordError(code, systemError);
    }

private:
    CRkUpdater& m_updater;
    rk::IRkHost& m_host;
    CRkUpdaterRunPort m_run;  // the run's part: one implementation for every caller
    CRkProgress* m_route = nullptr;
};
