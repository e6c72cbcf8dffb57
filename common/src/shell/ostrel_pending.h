// Calls of the run whose code arrives separately. Each stands in with the
// failure its caller expects (see ostrel_pending.cpp); delete a declaration
// here when its real one lands.
#pragma once

#include <cstdint>

#include "common/core/sdm_device.h"

// The region templates of the update run.
int32_t UpdatePEPBoardConfigFromFileToAllHBAs(const char *fileName, uint32_t family);
int32_t UpdateCNABoardConfigFromFileToAllHBAs(const char *fileName, uint32_t family);
int32_t UpdateFCBoardConfigFromFileToAllHBAs(const char *fileName, uint32_t family);

