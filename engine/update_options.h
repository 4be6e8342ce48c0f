// The options word of an update run: what the dialog asks the engine to do.
#pragma once

#include <cstdint>

using RkUpdateOptions = std::uint16_t;

inline constexpr RkUpdateOptions UPD_DOWNLOAD = 0x0001;
inline constexpr RkUpdateOptions UPD_FORMAT_DATA = 0x0002;
inline constexpr RkUpdateOptions UPD_ERASE_MEDIA = 0x0004;
inline constexpr RkUpdateOptions UPD_REALLOCATE = 0x0008;
inline constexpr RkUpdateOptions UPD_RECOVER_2ND_DATA = 0x0010;
inline constexpr RkUpdateOptions UPD_INIT_LICENSE_STORE = 0x0040;
inline constexpr RkUpdateOptions UPD_INIT_DATA_STORE = 0x0080;
inline constexpr RkUpdateOptions UPD_PRESERVE_HDS = 0x0100;

// The first protocol level whose player keeps its stores (the licence store among them) through
// an erase.
inline constexpr std::uint8_t kRkFirstStoreProtocol = 6;
// Bit of the firmware images' feature word: such a player's licence store may be rewritten.
inline constexpr std::uint16_t kRkFeatureRewriteStore = 0x0100;
