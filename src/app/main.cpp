#include "version.h"

#include <cstdio>

// Until the main window exists the program only tells its version.
int main() {
    std::printf("CelloBlip ver.%d.%d.%d build %d\n", celloblip::kVersionMajor,
                celloblip::kVersionMinor, celloblip::kVersionPatch, celloblip::kVersionBuild);
    return 0;
}
