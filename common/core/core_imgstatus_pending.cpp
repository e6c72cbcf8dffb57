// Stand-ins for calls another branch is building.
#include "common/core/core_imgstatus_pending.h"

// LATER: the adapter database's tool identity; no engine operation sets it, so 0.
uint8_t CoreGetToolId() { return 0; }
