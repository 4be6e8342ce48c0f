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
    RkResult QueryReallocationNeeded(bool* needed) override {
        return m_updater.QueryReallocationNeeded(needed);
    }
    RkResult CheckFirmwareComponents() override { return m_updater.CheckFirmwareComponents(); }
    std::uint16_t GetDeviceFeatures() const override { return m_config.GetDeviceFeatures(); }
    RkResult GetVersions(CRkVersionInfo* current, CRkVersionInfo* upgrade) override {
        return m_updater.GetVersions(current, upgrade);
    }
    RkResult SurveyDataArea(RkDataAreaSurvey* out) override {
        return m_updater.SurveyDataArea(out);
    }
    void SetKeepDataArea(bool keep) override { m_updater.SetKeepDataArea(keep); }

    RkResult BeforeUpdate(RkUpdateOptions options) override {
        m_updater.PrepareProgress(options);
        return m_updater.BeforeUpdate();
    }
    RkResult Update(RkUpdateOptions options, RkUpdateOptions* ranWith) override {
        const RkResult result = m_updater.Update(options);
        if (ranWith != nullptr) {
            *ranWith = m_updater.GetRunOptions();
        }
        return result;
    }
    RkResult AfterUpdate() override { return m_updater.AfterUpdate(); }
    RkResult ResetChip() override { return m_updater.ResetChip(); }

    rk::RkSysError DeleteRootFile(char letter, std::string_view name, bool* existed) override;
    void RecordError(RkResult code, std::uint32_t systemError) override;

private:
    CRkUpdater& m_updater;
    CRkConfigInfo& m_config;
    rk::IRkHost& m_host;
};
