// The recovery form's driver package of this product on Windows: the setup file's values from
// the product configuration (one function, so the file the program stages and the one the
// package carries cannot differ), and the check and staging the dialog's start asks for.
#pragma once

#include <memory>

#include "app/application.h"
#include "platform/host.h"
#include "platform/windows/win_driver.h"
#include "platform/windows/win_sys.h"

namespace rk::app {

// The boot ROM's recovery ids, the maker's and the product's names.
winhost::RkRecoveryPackage RkProductRecoveryPackage();

// The folder of the program's data folder the setup file is written to before it is staged.
inline constexpr const char* kRecoveryDriverFolder = "driver";

// The check: the system holds this product's package. The staging: refused at once without
// administrator rights (the system would refuse it anyway); otherwise the file is written to
// the program's data folder and handed to the system. Both through `sys`; `files` gives the
// data folder.
RkRecoveryDriverParts RkWindowsRecoveryDriver(std::shared_ptr<winhost::IRkWinSys> sys,
                                              IRkHostFiles& files);

}  // namespace rk::app
