// Erasing or formatting is refused while the volumes of more than one player are attached: the
// host's volumes can then not be told apart by what the players answer, and the wrong player's
// data would be overwritten.
#pragma once

#include "device/scsi.h"
#include "engine/device_mode.h"
#include "engine/engine_context.h"

// RKERR_SUCCESS with one player (or a transport that sees no other devices); RKERR_DRIVE_MAP,
// logged, with more than one; the transport's code when it cannot count.
RkResult RkCheckOnePlayer(CRkScsi& transport, RkDeviceMode mode, const RkEngineContext& engine);
