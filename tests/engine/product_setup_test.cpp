// The product records taken into the configuration at start-up.
#include <gtest/gtest.h>

#include <vector>

#include "engine/product_setup.h"
#include "firmware/product_records.h"

namespace {

std::vector<std::uint8_t> U32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

TEST(ProductSetup, RecordsSetTheConfigurationAndMissingOnesKeepIt) {
    rk::CRkResourceStore store;
    store.Add(rk::kInfoResType, rk::kRecAllowFiles, 0x7F, U32(0));
    store.Add(rk::kInfoResType, rk::kRecRecoveryPolicy, 0x7F, U32(2));
    store.Add(rk::kInfoResType, rk::kRecEraseDefault, 0x7F, U32(1));
    store.Add(rk::kInfoResType, rk::kRecFormatDefault, 0x7F, U32(1));
    CRkConfigInfo config;
    RkLoadProductRecords(store, config);
    EXPECT_EQ(config.GetAllowFirmwareFiles(), 0);
    EXPECT_EQ(config.GetRecoveryPolicy(), 2);
    EXPECT_EQ(config.GetEraseDefault(), 1);
    EXPECT_EQ(config.GetFormatDefault(), 1);

    // None bound, or one of the wrong size: the configuration's values stay (the recovery
    // policy is its default, 0).
    rk::CRkResourceStore bad;
    bad.Add(rk::kInfoResType, rk::kRecEraseDefault, 0x7F, std::vector<std::uint8_t>{1, 0});
    CRkConfigInfo kept;
    kept.SetEraseDefault(1);
    kept.SetFormatDefault(1);
    RkLoadProductRecords(bad, kept);
    EXPECT_EQ(kept.GetAllowFirmwareFiles(), 1);
    EXPECT_EQ(kept.GetRecoveryPolicy(), 0);
    EXPECT_EQ(kept.GetEraseDefault(), 1);
    EXPECT_EQ(kept.GetFormatDefault(), 1);
    // A record that allows the files changes nothing.
    rk::CRkResourceStore allow;
    allow.Add(rk::kInfoResType, rk::kRecAllowFiles, 0x7F, U32(1));
    CRkConfigInfo refused;
    refused.SetAllowFirmwareFiles(0);
    RkLoadProductRecords(allow, refused);
    EXPECT_EQ(refused.GetAllowFirmwareFiles(), 0);
}

}  // namespace
