// The system layer's Windows Portable Devices calls (win_wpd.cpp), for win_sys.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/windows/win_sys.h"

namespace rk::winhost {

bool WpdUsable();
std::uint32_t WpdList(std::vector<std::wstring>& ids, std::size_t limit);
std::uint32_t WpdManufacturer(const std::wstring& id, std::wstring& manufacturer,
                              std::size_t limit);
std::uint32_t WpdOpen(const std::wstring& id, std::unique_ptr<IRkWinMtpSession>& session);

}  // namespace rk::winhost
