// Every command of the player's protocol.
#pragma once

#include "protocol/allocation_commands.h"
#include "protocol/control_commands.h"
#include "protocol/ddi_api.h"
#include "protocol/drive_info.h"
#include "protocol/info_commands.h"
#include "protocol/media_info.h"
#include "protocol/scsi_commands.h"
#include "protocol/sector_commands.h"
