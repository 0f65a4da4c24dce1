#include <cstdio>
#include <cstdlib>

#include "p2pclient/OvracStartup.h"

int main(int argc, char** argv) {
    const int rc = ws::ovrac::OvracMain(argc, argv);
    std::fflush(nullptr);
    // Worker threads may still run: end without static destructors.
    std::_Exit(rc);
}
