// qzfx: the effect checker `qztool fx` runs (see app/fx_check.h).
#include <iostream>

#include "app/fx_check.h"

int main(int argc, char** argv) { return qz::FxCheckMain(argc, argv, std::cout, std::cerr); }
