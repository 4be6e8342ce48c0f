/*
 * Turns the transport's count of matching players into a go or stop before data is destroyed: 0
 * and 1 both pass, 2 or more is logged and refused, and a count that fails stops the run too.
 */
#include "engine/one_player.h"

RkResult RkCheckOnePlayer(CRkScsi& transport, RkDeviceMode mode, const RkEngineContext& engine) {
    std::uint32_t players = 0;
    const std::uint16_t recoveryFlag = mode == RkDeviceMode::kModeUpdater ? 1 : 0;
    const RkResult rc = transport.CountMatchingDevices(recoveryFlag, &players);
    if (rc == RKERR_NOT_SUPPORTED) {
        return RKERR_SUCCESS;  // a transport that sees no other devices
    }
    if (rc != RKERR_SUCCESS) {
        return rc;
    }
    if (players > 1) {
        engine.Log(RkFormatLog(
            " %u players are attached: disconnect all but the one to update, then start again. "
            "Nothing was erased.",
            players));
        return RKERR_DRIVE_MAP;
    }
    return RKERR_SUCCESS;
}
