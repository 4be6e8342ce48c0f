// Boolean desktop settings through GIO's GSettings. The program uses the user's own settings
// backend (dconf on a desktop session); a test gives a keyfile of its own, which this object
// reads when it is made and writes at once. No schema installed, or a key that is not a
// boolean: nothing is read or written. Use an object on one thread at a time.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/linux/desktop_automount.h"

namespace rk::desktop {

class CRkGioSettings final : public IRkSettingsStore {
public:
    CRkGioSettings();
    explicit CRkGioSettings(const std::string& keyfile);
    ~CRkGioSettings() override;
    CRkGioSettings(const CRkGioSettings&) = delete;
    CRkGioSettings& operator=(const CRkGioSettings&) = delete;

    bool HasSchema(std::string_view schema) override;
    std::optional<bool> GetBool(std::string_view schema, std::string_view key) override;
    // Waits until the backend has taken the value (g_settings_sync), so that a value set just
    // before the program ends is not lost with it.
    bool SetBool(std::string_view schema, std::string_view key, bool value) override;

private:
    void* m_backend = nullptr;  // a GSettingsBackend of our own, or null for the user's
};

}  // namespace rk::desktop
