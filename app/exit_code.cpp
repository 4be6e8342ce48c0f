/*
 * Maps result codes to exit statuses, with a second copy's successful hand-over counted as
 * success.
 */
#include "app/exit_code.h"

#include <cstdint>

namespace rk::app {

int ExitStatusOf(RkResult code) {
    return static_cast<int>(static_cast<std::uint32_t>(code) & 0xFFu);
}

RkResult StartupExitCode(RkResult code) {
    return code == RKERR_ALREADY_RUNNING ? RKERR_SUCCESS : code;
}

}  // namespace rk::app
