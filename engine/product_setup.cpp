#include "engine/product_setup.h"

#include "firmware/product_records.h"

void RkLoadProductRecords(const rk::CRkResourceStore& records, CRkConfigInfo& config) {
    std::uint32_t value = 0;
    if (rk::ReadInfoRecordU32(records, rk::kRecAllowFiles, &value) == RKERR_SUCCESS && value == 0) {
        config.SetAllowFirmwareFiles(0);
    }
    std::uint32_t policy = 0;
    (void)rk::ReadInfoRecordU32(records, rk::kRecRecoveryPolicy, &policy);
    config.SetRecoveryPolicy(static_cast<int>(policy));
    if (rk::ReadInfoRecordU32(records, rk::kRecEraseDefault, &value) == RKERR_SUCCESS) {
        config.SetEraseDefault(static_cast<int>(value));
    }
    if (rk::ReadInfoRecordU32(records, rk::kRecFormatDefault, &value) == RKERR_SUCCESS) {
        config.SetFormatDefault(static_cast<int>(value));
    }
}
