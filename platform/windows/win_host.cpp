/*
 * Builds the facets over one shared system layer and ends the session's deliveries before the
 * facets go.
 */
#include "platform/windows/win_host.h"

namespace rk::winhost {

namespace {

std::shared_ptr<IRkWinSys> RealUnlessGiven(std::shared_ptr<IRkWinSys> sys) {
    return sys ? std::move(sys) : std::shared_ptr<IRkWinSys>(MakeWinSys());
}

}  // namespace

CRkWinHost::CRkWinHost(RkWinHostOptions options, std::shared_ptr<IRkWinSys> sys)
    : m_sys(RealUnlessGiven(std::move(sys))),
      m_volumes(m_sys),
      m_volumeFiles(m_sys, std::move(options.volumeRoot)),
      m_files(std::move(options.dataFolder)),
      m_usb(m_sys),
      m_session(m_sys, m_clock, std::move(options.instanceLock),
                [this] { return m_volumes.GetLogicalDriveMask(); }) {
    if (options.holdAutoplay) {
        m_autoplay = std::make_unique<CRkWinAutoplayHold>(m_sys);
    }
}

CRkWinHost::~CRkWinHost() {
    // The session's callback reads m_volumes, so it has to be silent before the members are torn
    // down; m_autoplay would otherwise go while changes still arrive.
    m_session.Stop();
}

}  // namespace rk::winhost
