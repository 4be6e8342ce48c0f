// The shell kept quiet while the program runs: AutoPlay is refused for the drives the player's
// volumes come and go on, for as long as the hold lives.
// - The canceller: an object of the program's class id in the running object table, which the
//   shell asks (IQueryCancelAutoPlay) before it starts AutoPlay on a drive; it refuses every
//   path that holds one of the hold's letters (D to Z: the system disk and the floppy stay as
//   they are). The class id is listed in the shell's cancel list under the local machine (both
//   registry views); the value stays after the program ends, as the shell only asks an object
//   that is running.
// - On Vista and later the user's own AutoPlay switch ("DisableAutoplay") is turned off for the
//   time of the hold when it was on, and given back afterwards.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/windows/win_sys.h"

namespace rk::winhost {

// {66A32FE6-229D-427B-A608-D273F40C034C}
inline constexpr RkWinGuid kGuidAutoplayCanceller{
    0x66A32FE6, 0x229D, 0x427B, {0xA6, 0x08, 0xD2, 0x73, 0xF4, 0x0C, 0x03, 0x4C}};

inline constexpr const wchar_t* kUserAutoplayKey =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\AutoplayHandlers";
inline constexpr const wchar_t* kUserAutoplayValue = L"DisableAutoplay";
inline constexpr const wchar_t* kCancelListKey =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\AutoplayHandlers\\CancelAutoplay\\"
    L"CLSID";

inline constexpr const wchar_t* kDefaultRejectLetters = L"DEFGHIJKLMNOPQRSTUVWXYZ";

// True when AutoPlay should be refused for `path`: it holds one of `letters` (compared as they
// are: upper case only).
bool RefusesAutoplay(std::wstring_view path, std::wstring_view letters);

class CRkWinAutoplayHold {
public:
    CRkWinAutoplayHold(std::shared_ptr<IRkWinSys> sys,
                       std::wstring letters = kDefaultRejectLetters);
    // Gives the user's switch back and takes the canceller out of the table.
    ~CRkWinAutoplayHold();
    CRkWinAutoplayHold(const CRkWinAutoplayHold&) = delete;
    CRkWinAutoplayHold& operator=(const CRkWinAutoplayHold&) = delete;

    // The canceller's registration: 0, or the system's error value.
    std::uint32_t RegistrationError() const { return m_registrationError; }

private:
    const std::shared_ptr<IRkWinSys> m_sys;
    bool m_vistaOrLater = false;
    bool m_savedValid = false;
    std::uint32_t m_saved = 0;
    std::uint32_t m_registrationError = 0;
    std::unique_ptr<IRkWinWatch> m_registration;
};

}  // namespace rk::winhost
