// Helpers for driving a virtual player with raw bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "sim/player.h"

namespace simtest {

using Bytes = std::vector<std::uint8_t>;

// A fresh directory below the system's temporary folder, removed afterwards.
class TempDir {
  public:
    TempDir() {
        std::random_device rd;
        m_path = std::filesystem::temp_directory_path() /
                 ("rksim-test-" + std::to_string(rd()) + "-" + std::to_string(rd()));
        std::filesystem::create_directories(m_path);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    std::string Path(const std::string& sub = "") const { return (m_path / sub).string(); }

  private:
    std::filesystem::path m_path;
};

// A 16-byte vendor CDB with the given leading bytes.
inline Bytes Vendor(std::initializer_list<int> lead) {
    Bytes cdb(16, 0);
    std::size_t i = 0;
    for (const int b : lead) {
        cdb[i++] = static_cast<std::uint8_t>(b);
    }
    return cdb;
}

inline Bytes Cdb(std::initializer_list<int> bytes) {
    Bytes cdb;
    for (const int b : bytes) {
        cdb.push_back(static_cast<std::uint8_t>(b));
    }
    return cdb;
}

inline std::uint64_t Be(const Bytes& b, std::size_t at, std::size_t width) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) {
        v = (v << 8) | b.at(at + i);
    }
    return v;
}

inline void PutBe(Bytes& b, std::size_t at, std::uint64_t v, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) {
        b.at(at + width - 1 - i) = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

// The device code of a vendor sense answer, or -1 when the answer is not one.
inline int DeviceCode(const rksim::ScsiAnswer& a) {
    if (a.outcome != rksim::Outcome::kDone || a.status != 2 || a.sense[2] != 9) {
        return -1;
    }
    return a.sense[12] << 8 | a.sense[13];
}

struct Exchange {
    rksim::ScsiAnswer answer;
    Bytes data;
};

// Sends one command: `inLength` bytes expected from the device, `out` bytes sent to it.
inline Exchange Send(rksim::Player& p, const Bytes& cdb, std::size_t inLength = 0,
                     const Bytes& out = {}, std::uint64_t nowMs = 0, std::uint32_t lun = 0) {
    Exchange x;
    x.data.assign(inLength, 0);
    x.answer = p.Scsi(nowMs, lun, cdb, out, x.data);
    x.data.resize(x.answer.bytes);
    return x;
}

// The allocation table as (number, type, tag, size) rows.
struct Row {
    std::uint8_t number, type, tag;
    std::uint64_t size;
};
inline std::vector<Row> Table(rksim::Player& p) {
    const Exchange x = Send(p, Vendor({0xC0, 0x05, 20}), 222);
    std::vector<Row> rows;
    if (x.answer.status != 0 || x.data.size() < 2) {
        return rows;
    }
    const auto count = Be(x.data, 0, 2);
    for (std::size_t i = 0; i < count; ++i) {
        rows.push_back({x.data.at(2 + 11 * i), x.data.at(3 + 11 * i), x.data.at(4 + 11 * i),
                        Be(x.data, 5 + 11 * i, 8)});
    }
    return rows;
}

inline int NumberOfTag(rksim::Player& p, std::uint8_t tag) {
    for (const auto& r : Table(p)) {
        if (r.tag == tag) {
            return r.number;
        }
    }
    return -1;
}

// A small factory-fresh player (16 MiB keeps the test files small).
inline std::unique_ptr<rksim::Player> NewPlayer(const TempDir& dir,
                                                rksim::CreateOptions options = {}) {
    options.settings.capacityBytes = 16ULL << 20;
    std::string error;
    auto player = rksim::Player::Create(dir.Path("player"), options, error);
    EXPECT_NE(player, nullptr) << error;
    return player;
}

}  // namespace simtest
