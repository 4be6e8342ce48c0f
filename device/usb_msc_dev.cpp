#include "device/usb_msc_dev.h"

#include "protocol/commands.h"
#include "protocol/control_commands.h"

// Takes ownership of a ready transport, so Open finds one in place and does not create its own;
// m_identity keeps its default value here.
CRkUsbMscDev::CRkUsbMscDev(const RkDeviceContext& context, std::unique_ptr<CRkScsi> transport)
    : CRkDevice(context, "CRkUsbMscDev"), m_pTransport(std::move(transport)) {}

// Uses the major version found by the drive search, not the reported one that GetProtocolMajor
// returns. Without a transport the level is 0, which fails every level check in this class.
std::uint8_t CRkUsbMscDev::Level() const {
    return m_pTransport ? m_pTransport->GetFoundProtocolMajor() : 0;
}

// Level 4 is left out on purpose of the condition: 3, 5 and 6 pass, while 0, 2 and 4 do not.
bool CRkUsbMscDev::MediaDetailsAllowed() const {
    const std::uint8_t level = Level();
    return level == 3 || level >= 5;
}

// Has no level check, so it can be asked of a player of any level. The callback captures `out` by
// reference, which holds because the exchange ends before this method returns.
RkResult CRkUsbMscDev::GetMediaType(std::uint8_t* out) {
    CRkGetLogicalMediaInfo command(kMediaInfoMediaType);
    return RkExchange(m_pTransport.get(), command,
                      [&](const CRkGetLogicalMediaInfo& c) { return c.GetMediaType(out); });
}

RkResult CRkUsbMscDev::GetMediaCapacity(std::uint64_t* out) {
    CRkGetLogicalMediaInfo command(kMediaInfoCapacity);
    return RkExchange(m_pTransport.get(), command,
                      [&](const CRkGetLogicalMediaInfo& c) { return c.GetMediaCapacity(out); });
}

// The level is tested before `out` is looked at, so a refused call leaves the caller's value as it
// was.
RkResult CRkUsbMscDev::GetMediaPageSize(std::uint32_t* out) {
    if (!MediaDetailsAllowed()) {
        return RKERR_NOT_SUPPORTED;
    }
    CRkGetLogicalMediaInfo command(kMediaInfoPageSize);
    return RkExchange(m_pTransport.get(), command,
                      [&](const CRkGetLogicalMediaInfo& c) { return c.GetPageSize(out); });
}

RkResult CRkUsbMscDev::GetNandManufacturerId(std::uint32_t* out) {
    if (!MediaDetailsAllowed()) {
        return RKERR_NOT_SUPPORTED;
    }
    CRkGetLogicalMediaInfo command(kMediaInfoNandMakerId);
    return RkExchange(m_pTransport.get(), command, [&](const CRkGetLogicalMediaInfo& c) {
        return c.GetNandManufacturerId(out);
    });
}

RkResult CRkUsbMscDev::GetNandId(std::array<std::uint8_t, 8>* out) {
    if (!MediaDetailsAllowed()) {
        return RKERR_NOT_SUPPORTED;
    }
    CRkGetLogicalMediaInfo command(kMediaInfoNandId);
    return RkExchange(m_pTransport.get(), command,
                      [&](const CRkGetLogicalMediaInfo& c) { return c.GetNandId(out); });
}

RkResult CRkUsbMscDev::GetChipSelectCount(std::uint32_t* out) {
    if (!MediaDetailsAllowed()) {
        return RKERR_NOT_SUPPORTED;
    }
    CRkGetLogicalMediaInfo command(kMediaInfoChipSelects);
    return RkExchange(m_pTransport.get(), command,
                      [&](const CRkGetLogicalMediaInfo& c) { return c.GetChipSelectCount(out); });
}

// Asks for the length alone. A caller can size its array from this answer before
// GetChipSerialNumber, which requests exactly as many bytes as the array already holds.
RkResult CRkUsbMscDev::GetChipSerialNumberSize(std::uint16_t* out) {
    if (!MediaDetailsAllowed()) {
        return RKERR_NOT_SUPPORTED;
    }
    CRkGetChipSerialNumber command(CRkGetChipSerialNumber::kSizeRequest);
    return RkExchange(m_pTransport.get(), command,
                      [&](const CRkGetChipSerialNumber& c) { return c.GetSerialNumberSize(out); });
}

RkResult CRkUsbMscDev::GetChipSerialNumber(CRkByteArray* out) {
    if (!MediaDetailsAllowed()) {
        return RKERR_NOT_SUPPORTED;
    }
    // The array's count goes into the command, so a null pointer has to be caught before the
    // command is built. At a level without media details the caller gets RKERR_NOT_SUPPORTED even
    // for null.
    if (out == nullptr) {
        return RKERR_INVALID_REQUEST;
    }
    CRkGetChipSerialNumber command(CRkGetChipSerialNumber::kNumberRequest, out->GetCount());
    return RkExchange(m_pTransport.get(), command,
                      [&](const CRkGetChipSerialNumber& c) { return c.GetSerialNumber(out); });
}

RkResult CRkUsbMscDev::GetDeviceProperty(std::uint8_t property, std::uint32_t* out) {
    if (!MediaDetailsAllowed()) {
        return RKERR_NOT_SUPPORTED;
    }
    CRkGetDeviceProperties command(property, "CRkGetDeviceInfo");
    return RkExchange(m_pTransport.get(), command,
                      [&](const CRkGetDeviceProperties& c) { return c.GetValue(out); });
}

// Open calls this for a player that is not limited and gives up with the error if it fails, so it
// must stay usable without a level check.
RkResult CRkUsbMscDev::GetChipId(std::uint16_t* out) {
    CRkGetChipMajorRevId command;
    return RkExchange(m_pTransport.get(), command,
                      [&](const CRkGetChipMajorRevId& c) { return c.GetChipId(out); });
}

RkResult CRkUsbMscDev::GetRomRevision(std::uint16_t* out) {
    CRkGetROMRevId command;
    return RkExchange(m_pTransport.get(), command,
                      [&](const CRkGetROMRevId& c) { return c.GetRomRevision(out); });
}

// The flag is changed in the callback rather than after the exchange, tying it to the command's
// outcome. It then stays set until the next Open resets it; AllocateMedia does not clear it.
RkResult CRkUsbMscDev::EraseMedia(std::uint8_t eraseFlag) {
    CRkEraseLogicalMedia command(eraseFlag);
    return RkExchange(m_pTransport.get(), command, [&](const CRkEraseLogicalMedia&) {
        m_mediaErased = true;
        return RKERR_SUCCESS;
    });
}

// The command is sized for the largest table, so the caller need not know the number of entries
// beforehand.
RkResult CRkUsbMscDev::GetAllocationTable(AllocationTable* out) {
    CRkGetLogicalTable command(AllocationTable::kMaxEntries);
    return RkExchange(m_pTransport.get(), command,
                      [&](const CRkGetLogicalTable& c) { return c.GetTable(out); });
}

RkResult CRkUsbMscDev::AllocateMedia(const AllocationTable& table) {
    CRkAllocateLogicalMedia command(table);
    return RkExchange(m_pTransport.get(), command,
                      [](const CRkAllocateLogicalMedia&) { return RKERR_SUCCESS; });
}

RkResult CRkUsbMscDev::ResetToRecovery() {
    // This check also covers a missing transport, whose level is 0, so the callback below can use
    // m_pTransport without testing it.
    if (Level() < 3) {
        return RKERR_NOT_SUPPORTED;
    }
    CRkResetToRecovery command;
    return RkExchange(m_pTransport.get(), command, [&](const CRkResetToRecovery&) {
        // The player leaves the bus when it restarts, so the handle no longer refers to a usable
        // device and is dropped instead of closed.
        m_pTransport->MarkHandleInvalid();
        return RKERR_SUCCESS;
    });
}

RkResult CRkUsbMscDev::ResetToUpdater() {
    if (Level() < 3) {
        return RKERR_NOT_SUPPORTED;
    }
    CRkResetToUpdater command(0);
    return RkExchange(m_pTransport.get(), command, [&](const CRkResetToUpdater&) {
        m_pTransport->MarkHandleInvalid();
        return RKERR_SUCCESS;
    });
}

RkResult CRkUsbMscDev::ChipReset() {
    Log("Sending the ChipReset(0x31) command).");  // the parenthesis is the system's own
    if (!m_pTransport) {
        return RKERR_DEVICE_NOT_INITIALIZED;
    }
    CRkChipReset command;
    if (command.GetErrorCode() != RKERR_SUCCESS) {
        return command.GetErrorCode();
    }
    const RkResult rc = m_pTransport->SendCommand(command);
    if (rc == RKERR_SUCCESS) {
        m_pTransport->MarkHandleInvalid();
    }
    return rc;
}

RkResult CRkUsbMscDev::Detach(RkDetach to) {
    switch (to) {
        case RkDetach::kToUpdater:
            return ResetToUpdater();
        case RkDetach::kToRecovery:
            return ResetToRecovery();
        case RkDetach::kForcedToRecovery:
            break;
    }
    // Without its boot manager the player cannot start its firmware and stays in the boot ROM.
    const RkResult rc = m_pMedia ? m_pMedia->EraseBootManager() : RKERR_DEVICE_NOT_INITIALIZED;
    if (rc == RKERR_SUCCESS) {
        ChipReset();
    }
    if (m_pTransport) {
        m_pTransport->MarkHandleInvalid();
    }
    return rc;
}

RkResult CRkUsbMscDev::ReadUpdaterVersion(CRkVersionInfo* out) {
    return m_pMedia ? m_pMedia->GetUpdaterComponentVersion(out) : RKERR_NOT_SUPPORTED;
}

void CRkUsbMscDev::Log(std::string_view text) const {
    if (m_context.pLogger != nullptr) {
        m_context.pLogger->Log(text);
    }
}

// Null is refused before the level is examined, because the levels that send nothing still write
// false through `out`.
RkResult CRkUsbMscDev::GetJanusStatus(bool* out) {
    if (out == nullptr) {
        return RKERR_INVALID_REQUEST;
    }
    const std::uint8_t level = Level();
    if (level != 4 && level != 5) {
        *out = false;
        return RKERR_SUCCESS;
    }
    CRkGetJanusStatus command;
    return RkExchange(m_pTransport.get(), command,
                      [&](const CRkGetJanusStatus& c) { return c.GetStatus(out); });
}

// Below level 4 this reports success without doing anything, so a caller can run the same sequence
// for every player.
RkResult CRkUsbMscDev::InitializeJanus() {
    if (Level() < 4) {
        return RKERR_SUCCESS;
    }
    return RunLongCommand([] { return std::make_unique<CRkInitializeJanus>(); });
}

RkResult CRkUsbMscDev::InitializeDataStore() {
    if (Level() < 4) {
        return RKERR_SUCCESS;
    }
    return RunLongCommand([] { return std::make_unique<CRkInitializeDataStore>(0); });
}

// The command comes from a factory so that both initialisations share this code, and it is built
// only after the progress shows the new status. The first step is made at once, before any time
// has passed.
RkResult CRkUsbMscDev::RunLongCommand(const std::function<std::unique_ptr<CRkDdiApi>()>& make) {
    CRkProgress* progress = m_context.pProgress;
    if (progress != nullptr) {
        progress->SetStatus(kStatusStoreInit, kStoreInitSteps);
        progress->Step();
    }
    const std::unique_ptr<CRkDdiApi> command = make();
    // The observer needs both a transport to call it and a progress to move. If either is missing,
    // the command goes through a plain exchange and its result is returned unchanged.
    if (!m_pTransport || progress == nullptr) {
        return RkExchange(m_pTransport.get(), *command,
                          [](const CRkDdiApi&) { return RKERR_SUCCESS; });
    }
    // The transport waits for the command on this thread and reports each wait here: one
    // progress step per full second of host time the command has run.
    std::uint64_t steps = 0;
    // The elapsed time is a running total, so the loop catches up when reports come late. With
    // steps at 0, a report of 2500 ms makes two steps (1000 and 2000); a later one of 3000 ms
    // makes one more.
    m_pTransport->SetWaitObserver([progress, &steps](std::uint64_t elapsedMs) {
        while ((steps + 1) * kStoreInitStepMs <= elapsedMs) {
            progress->Step();
            ++steps;
        }
    });
    const RkResult result =
        RkExchange(m_pTransport.get(), *command, [](const CRkDdiApi&) { return RKERR_SUCCESS; });
    // The observer holds a reference to the local `steps`, so it must be removed before this
    // method returns; a later wait would otherwise write to a dead variable.
    m_pTransport->SetWaitObserver(nullptr);
    return result;
}
