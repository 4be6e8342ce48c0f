// The player's media allocation: what each logical drive is (number, type, tag, size), as the
// player reports it and as the program requests it.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

// Kind of a logical drive, one byte on the wire and in the drive table.
enum DriveType : std::uint8_t {
    Data_t = 0,
    System_t = 1,
    HiddenData_t = 2,
    NonVolatile_t = 3,
    Invalid_t = 0xFF,
};

// One logical drive. `type` stays a plain byte: a player may report values outside DriveType.
struct AllocationEntry {
    std::uint8_t driveNumber = 0;  // the player's number for the drive; 0xFF when not known
    std::uint8_t type = 0;         // a DriveType
    std::uint8_t tag = 0;          // what the drive holds (0x0A data, 0x50 first image, ...)
    std::uint64_t size = 0;        // bytes

    bool operator==(const AllocationEntry&) const = default;
};

// The allocation table as read from the player, and the form of an allocation request.
struct AllocationTable {
    // The program keeps at most this many entries; the player is always asked for this many.
    static constexpr std::uint16_t kMaxEntries = 20;

    // Entries in use. Never above kMaxEntries when filled by the protocol; KeptCount() bounds
    // it for tables filled by hand.
    std::uint16_t count = 0;
    std::array<AllocationEntry, kMaxEntries> entries{};

    std::uint16_t KeptCount() const { return std::min(count, kMaxEntries); }
    bool operator==(const AllocationTable&) const = default;
};

// Wire sizes of the table: a 16-bit count, then 11 bytes per entry.
inline constexpr std::uint32_t kAllocationHeaderSize = 2;
inline constexpr std::uint32_t kAllocationEntryWireSize = 11;
