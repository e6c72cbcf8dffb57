// ostrel: the flash engine over the host's own kernel driver.
#include "common/src/shell/ostrel.h"

int main(int argc, char **argv) { return OstrelMain(argc, argv); }
