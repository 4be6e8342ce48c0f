// Writes the recovery form's setup information file to the path given, from the same values
// rkupdater.exe stages (the Windows package carries it beside the program).
#include <cstdio>
#include <string>

#include "app/recovery_driver_win.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: rk_recovery_inf OUTPUT.inf\n");
        return 2;
    }
    const std::string text = rk::winhost::RecoveryInfText(rk::app::RkProductRecoveryPackage());
    std::FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    if (std::fclose(out) != 0 || !written) {
        std::fprintf(stderr, "rk_recovery_inf: %s could not be written\n", argv[1]);
        return 1;
    }
    return 0;
}
