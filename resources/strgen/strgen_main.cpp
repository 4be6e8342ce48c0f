// Build-time compiler of the string tables (see string_data.h).
#include <iostream>
#include <string>
#include <vector>

#include "resources/strgen/string_data.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return rk::strgen::RunGenerator(args, std::cerr);
}
