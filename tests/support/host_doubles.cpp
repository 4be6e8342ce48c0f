#include "tests/support/host_doubles.h"

#include <algorithm>

std::uint32_t CRkForwardingHost::GetLogicalDriveMask() {
    const std::uint32_t inner = m_inner.Volumes().GetLogicalDriveMask();
    if (aliases.empty()) {
        return inner;
    }
    std::uint32_t mask = 0;
    for (const auto& [alias, letter] : aliases) {
        if ((inner & (1U << (letter - 'A'))) != 0) {
            mask |= 1U << (alias - 'A');
        }
    }
    return mask;
}

char CRkForwardingHost::Inner(char letter) const {
    const auto it = aliases.find(letter);
    return it == aliases.end() ? letter : it->second;
}

rk::RkScsiResult CRkScriptedDisk::ExecuteScsi(const rk::RkScsiRequest& request) {
    {
        const std::lock_guard lock(m_mutex);
        // Copies the CDB and outgoing data, since the request only views the caller's buffers.
        m_log->requests.push_back({{request.cdb.begin(), request.cdb.end()},
                                   request.direction,
                                   {request.dataOut.begin(), request.dataOut.end()},
                                   request.dataIn.size(),
                                   request.timeoutSec});
    }
    if (onScsi) {
        return onScsi(request);
    }
    rk::RkScsiResult result;
    // The default answer leaves dataIn untouched and reports its full size as moved.
    result.bytesTransferred = static_cast<std::uint32_t>(
        request.direction == rk::RkScsiDirection::kIn ? request.dataIn.size()
                                                      : request.dataOut.size());
    return result;
}

rk::RkSysError CRkScriptedDisk::ReadAt(std::uint64_t byteOffset,
                                       std::span<std::uint8_t> destination) {
    m_log->reads.emplace_back(byteOffset, destination.size());
    if (ioError == rk::kSysOk) {
        std::fill(destination.begin(), destination.end(), fill);
    }
    return ioError;
}

rk::RkSysError CRkScriptedDisk::WriteAt(std::uint64_t byteOffset,
                                        std::span<const std::uint8_t> source) {
    m_log->writes.emplace_back(byteOffset, source.size());
    return ioError;
}

rk::RkSysError CRkScriptedDisk::Lock() {
    // Incremented before the call, so the callback sees 1 on the first attempt.
    const int n = ++m_log->lockAttempts;
    return onLock ? onLock(n) : rk::kSysOk;
}

rk::RkSysError CRkScriptedDisk::Unlock() {
    const int n = ++m_log->unlockAttempts;
    return onUnlock ? onUnlock(n) : rk::kSysOk;
}

rk::RkSysError CRkScriptedDisk::Dismount() {
    const int n = ++m_log->dismountAttempts;
    return onDismount ? onDismount(n) : rk::kSysOk;
}

rk::RkSysError CRkScriptedDisk::GetGeometry(rk::RkDiskGeometry& out) {
    if (geometryError == rk::kSysOk) {
        out = geometry;
    }
    return geometryError;
}

rk::RkSysError CRkScriptedDisk::GetLayout(rk::RkDriveLayout& layout) {
    // Before any layout has been set, the caller's `layout` stays as it was and the call still
    // succeeds.
    if (layoutError == rk::kSysOk && !m_log->layoutsSet.empty()) {
        layout = m_log->layoutsSet.back();
    }
    return layoutError;
}

rk::RkSysError CRkScriptedDisk::SetLayout(const rk::RkDriveLayout& layout) {
    // A refused layout is not stored, so later reads keep returning the last accepted one.
    if (layoutError == rk::kSysOk) {
        m_log->layoutsSet.push_back(layout);
    }
    return layoutError;
}
