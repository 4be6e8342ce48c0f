// The run's port over the real engine, CRkUpdater, and the host it runs on.
#pragma once

#include "engine/update_run.h"
#include "engine/updater.h"

class CRkUpdaterRunPort final : public IRkRunPort {
public:
    // None is owned; all must outlive the port.
    CRkUpdaterRunPort(CRkUpdater& updater, CRkConfigInfo& config, rk::IRkHost& host)
        : m_updater(updater), m_config(config), m_host(host) {}

    RkResult InitializeDeviceInterface(bool duringRun) override {
        return m_updater.InitializeDeviceInterface(duringRun);
    }
    RkDeviceMode GetMode() const override { return m_updater.GetMode(); }
    RkResult ResetToUpdater() override { return m_updater.ResetToUpdater(); }
    RkResult FindPlayerAgain() override {
        return m_updater.FindDeviceByType(RkSearchType::kSearchAny);
    }
    std::unique_ptr<rk::IRkHostToken> WatchRemovals(std::function<void()> onRemoval) override;
    std::uint16_t GetDriveLetter() const override { return m_updater.GetDriveLetter(); }
    void GetProtocolVersion(std::uint8_t* major, std::uint8_t* minor) const override {
        m_updater.GetProtocolVersion(major, minor);
    }
    RkResult QueryLicenseStoreCorrupt(bool* corrupt) override {
        return m_updater.QueryLicenseStoreCorrupt(corrupt);
    }
    // The media model's answer; without a mass-storage device the allocation counts as needed.
    RkResult QueryReallocationNeeded(bool* needed) override;
    // Reloads the image of every system drive, in array order; the first failure.
    RkResult CheckFirmwareComponents() override;
    std::uint16_t GetDeviceFeatures() const override { return m_config.GetDeviceFeatures(); }
    RkResult GetVersions(CRkVersionInfo* current, CRkVersionInfo* upgrade) override {
        return m_updater.GetVersions(current, upgrade);
    }

    RkResult SurveyDataArea(RkDataAreaSurvey* out) override {
        return m_updater.SurveyDataArea(out);
    }
    void SetKeepDataArea(bool keep) override { m_updater.SetKeepDataArea(keep); }
    void PrepareProgress(RkUpdateOptions options) override { m_updater.PrepareProgress(options); }
    RkResult BeforeUpdate() override { return m_updater.BeforeUpdate(); }
    RkResult Update(RkUpdateOptions options) override { return m_updater.Update(options); }
    RkUpdateOptions GetRunOptions() const override { return m_updater.GetRunOptions(); }
    RkResult AfterUpdate() override { return m_updater.AfterUpdate(); }
    RkResult ResetChip() override { return m_updater.ResetChip(); }

    rk::RkSysError DeleteRootFile(char letter, std::string_view name, bool* existed) override;
    void RecordError(RkResult code, std::uint32_t systemError) override;

private:
    CRkUpdater& m_updater;
    CRkConfigInfo& m_config;
    rk::IRkHost& m_host;
};
