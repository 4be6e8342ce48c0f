#include "platform/windows/win_autoplay.h"

namespace rk::winhost {

bool RefusesAutoplay(std::wstring_view path, std::wstring_view letters) {
    return path.find_first_of(letters) != std::wstring_view::npos;
}

CRkWinAutoplayHold::CRkWinAutoplayHold(std::shared_ptr<IRkWinSys> sys, std::wstring letters)
    : m_sys(std::move(sys)) {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    m_sys->OsVersion(major, minor);
    m_vistaOrLater = major > 5;
    if (m_vistaOrLater) {
        std::uint32_t value = 0;
        if (m_sys->RegReadDword(RkWinRegRoot::kCurrentUser, RkWinRegView::kDefault,
                                kUserAutoplayKey, kUserAutoplayValue, value) == 0) {
            m_saved = value;
            m_savedValid = true;
            if (value == 0) {
                m_sys->RegWriteDword(RkWinRegRoot::kCurrentUser, RkWinRegView::kDefault,
                                     kUserAutoplayKey, kUserAutoplayValue, 1, false);
            }
        }
    }
    // The class id without its braces names the value.
    const std::string id = GuidText(kGuidAutoplayCanceller);
    const std::wstring name = Widen(id.substr(1, id.size() - 2));
    m_sys->RegWriteText(RkWinRegRoot::kLocalMachine, RkWinRegView::kDefault, kCancelListKey, name,
                        L"", true);
    m_sys->RegWriteText(RkWinRegRoot::kLocalMachine, RkWinRegView::k64, kCancelListKey, name, L"",
                        false);
    m_registration = m_sys->RegisterAutoplayCanceller(
        kGuidAutoplayCanceller,
        [letters = std::move(letters)](std::wstring_view path) {
            return RefusesAutoplay(path, letters);
        },
        m_registrationError);
}

CRkWinAutoplayHold::~CRkWinAutoplayHold() {
    if (m_vistaOrLater && m_savedValid && m_saved == 0) {
        m_sys->RegWriteDword(RkWinRegRoot::kCurrentUser, RkWinRegView::kDefault, kUserAutoplayKey,
                             kUserAutoplayValue, m_saved, false);
    }
    m_registration.reset();
}

}  // namespace rk::winhost
