// Resource ids of the Windows build: the dialog templates and icons of rkupdater.rc. Read by the
// resource compiler too, so plain macros only.
#pragma once

#define RK_IDD_ABOUT 100
#define RK_IDD_ADVANCED 101
#define RK_IDI_APP 102
#define RK_IDD_VERSIONS 103
#define RK_IDI_ABOUT 104
#define RK_IDD_MESSAGE 105
#define RK_IDD_MINIMAL 106
#define RK_IDD_STANDARD 107
