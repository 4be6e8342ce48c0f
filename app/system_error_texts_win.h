// The system's description of an error on Windows. The host's error values are errno numbers,
// or Windows codes with no errno counterpart marked by kRkWinErrorFlag: those are described by
// the system's own message table (in the language asked for, else English, else whatever the
// system has), errno numbers as the C library describes them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "framework/system_error_text.h"
#include "platform/windows/win_sys.h"

namespace rk::app {

class CRkWinSystemErrorTexts final : public IRkSystemErrorTexts {
public:
    explicit CRkWinSystemErrorTexts(std::shared_ptr<rk::winhost::IRkWinSys> system);

    // Longest description appended, in bytes (UTF-8, cut at a character's start).
    static constexpr std::size_t kRkMaxDescription = 512;

    bool Describe(std::uint32_t systemCode, std::uint16_t langId, std::string* out) override;

private:
    std::shared_ptr<rk::winhost::IRkWinSys> m_system;
};

}  // namespace rk::app
