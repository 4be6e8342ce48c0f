/*
 * Passes log, progress and error calls on to the services held in `device`, and builds log texts
 * and the product's identity. Each forwarding method tests its service pointer at the time of the
 * call, so a service may be absent and the call then does nothing.
 */
#include "engine/engine_context.h"

#include <cstdio>
#include <vector>

void RkEngineContext::Log(std::string_view text) const {
    if (device.pLogger != nullptr) {
        device.pLogger->Log(text);
    }
}

void RkEngineContext::SetStatus(int statusId, int steps) const {
    if (device.pProgress != nullptr) {
        device.pProgress->SetStatus(statusId, steps);
    }
}

void RkEngineContext::SetDriveStatus(int statusBase, int steps, int driveIndex) const {
    if (device.pProgress != nullptr) {
        device.pProgress->SetDriveStatus(statusBase, steps, driveIndex);
    }
}

void RkEngineContext::KeepAlive() const {
    if (device.pProgress != nullptr) {
        device.pProgress->KeepAlive(1);
    }
}

void RkEngineContext::SetTransferSize(std::uint64_t totalBytes) const {
    if (device.pProgress != nullptr) {
        device.pProgress->SetTransferSize(totalBytes);
    }
}

void RkEngineContext::Transferred(std::uint64_t bytes) const {
    if (device.pProgress != nullptr) {
        device.pProgress->Transferred(bytes);
    }
}

void RkEngineContext::Record(const CRkBase& failed, std::uint8_t tableIndex) const {
    if (device.pError != nullptr) {
        device.pError->SaveStatusWithIndex(failed, tableIndex);
    }
}

std::string RkFormatLog(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::va_list again;
    // The measuring pass uses up `args`, so the writing pass needs its own copy, taken beforehand.
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text;
    // An empty result or a formatting error (negative length) gives an empty string.
    if (length > 0) {
        // One extra byte for the terminator vsnprintf writes; the assign below leaves it out.
        std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, again);
        text.assign(buffer.data(), static_cast<std::size_t>(length));
    }
    va_end(again);
    return text;
}

RkMscIdentity RkProductIdentity(const CRkConfigInfo& config) {
    RkMscIdentity id;
    config.GetVendorString(&id.vendor);
    config.GetProductString(&id.product);
    config.GetUsbIds(&id.usbVendorId, &id.usbProductId);
    return id;
}
