// cmpsetup: the installer front-end of a firmware component package, run in
// the package folder next to the flash engine "./ostrel".
#include <cstdio>

#include "installer/dravik.h"

int main(int argc, char **argv)
{
    DravikComp::CComponent component;
    switch (component.ParseCommandLine(argc, argv)) {
    case 0:
        std::fputs("ERROR! : Failed to parse command line\n", stdout);
        return kCmpFailed;
    case 2:
        return kCmpNothingDone;
    default:
        return component.Run();
    }
}
