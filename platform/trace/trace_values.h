// The host seam's records as trace fields, both ways: what the recorder writes and the player
// reads back. Every reader checks each field (present, a number in range, a count within its
// array) and answers false for anything else, so a damaged trace is a clear failure.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/host.h"

namespace rk::trace {

using RkTraceFields = std::vector<std::pair<std::string, std::string>>;

void PutText(RkTraceFields& fields, std::string_view key, std::string_view text);
// A path of the machine's files or of a player's volume, written with '/' on every system:
// Windows takes '/' as a separator as well as '\\', so a trace made on either system records
// and matches the same paths there (on POSIX systems '\\' is part of a name and stays).
void PutPath(RkTraceFields& fields, std::string_view key, std::string_view path);
void PutNumber(RkTraceFields& fields, std::string_view key, std::uint64_t value);

bool GetText(const RkTraceFields& fields, std::string_view key, std::string& text);
bool GetNumber(const RkTraceFields& fields, std::string_view key, std::uint64_t max,
               std::uint64_t& value);
template <typename T>
bool GetNumberAs(const RkTraceFields& fields, std::string_view key, T& value) {
    std::uint64_t v = 0;
    if (!GetNumber(fields, key, static_cast<std::uint64_t>(static_cast<T>(~T{0})), v)) {
        return false;
    }
    value = static_cast<T>(v);
    return true;
}

void PutVolumeInfo(RkTraceFields& fields, const RkVolumeInfo& info);
bool GetVolumeInfo(const RkTraceFields& fields, RkVolumeInfo& info);

// One "e=NAME:FLAGS:SIZE" field per entry (flags: d folder, l link, - neither).
void PutEntries(RkTraceFields& fields, const std::vector<RkFileEntry>& entries);
bool GetEntries(const RkTraceFields& fields, std::vector<RkFileEntry>& entries);

void PutGeometry(RkTraceFields& fields, const RkDiskGeometry& geometry);
bool GetGeometry(const RkTraceFields& fields, RkDiskGeometry& geometry);

// "count", "sig" and one "p=START:LENGTH:HIDDEN:NUMBER:TYPE:FLAGS" per entry of the array.
void PutLayout(RkTraceFields& fields, const RkDriveLayout& layout);
bool GetLayout(const RkTraceFields& fields, RkDriveLayout& layout);

// One "dev=PATH:KIND:VID:PID" field per device.
void PutUsbDevices(RkTraceFields& fields, const std::vector<RkUsbDeviceInfo>& devices);
bool GetUsbDevices(const RkTraceFields& fields, std::vector<RkUsbDeviceInfo>& devices);

void PutMtpResponse(RkTraceFields& fields, const RkMtpResponse& response);
bool GetMtpResponse(const RkTraceFields& fields, RkMtpResponse& response);

const char* DirectionName(RkScsiDirection direction);

}  // namespace rk::trace
