// Commands that make the player do something: resets and the store initialisations.
#pragma once

#include <cstdint>
#include <string_view>

#include "protocol/ddi_api.h"

// C1 31: resets the chip (the player restarts its normal firmware).
class CRkChipReset : public CRkDdiApi {
  public:
    explicit CRkChipReset(std::string_view objName = "CRkChipReset");
    RkResult BuildCdb() override;
    bool IsWrite() const override { return true; }
};

// C1 42: resets into recovery mode; the player leaves the bus.
class CRkResetToRecovery : public CRkDdiApi {
  public:
    explicit CRkResetToRecovery(std::string_view objName = "CRkResetToRecovery");
    RkResult BuildCdb() override;
    bool IsWrite() const override { return true; }
};

// C1 44 pppppppp: resets into the updater firmware; the player leaves the bus. The program
// sends parameter 0.
class CRkResetToUpdater : public CRkDdiApi {
  public:
    explicit CRkResetToUpdater(std::uint32_t parameter = 0,
                               std::string_view objName = "CRkResetToUpdater");
    RkResult BuildCdb() override;
    bool IsWrite() const override { return true; }

  private:
    std::uint32_t m_parameter;
};

// C1 41: initialises the licence store; may run for minutes (timeout 600 s).
class CRkInitializeJanus : public CRkDdiApi {
  public:
    explicit CRkInitializeJanus(std::string_view objName = "CRkInitializeJanus");
    RkResult BuildCdb() override;
    bool IsWrite() const override { return true; }
};

// C1 43 ss: initialises data store ss; may run for minutes (timeout 600 s).
class CRkInitializeDataStore : public CRkDdiApi {
  public:
    explicit CRkInitializeDataStore(std::uint8_t storeNumber,
                                    std::string_view objName = "CRkInitializeDataStore");
    RkResult BuildCdb() override;
    bool IsWrite() const override { return true; }

  private:
    std::uint8_t m_storeNumber;
};
