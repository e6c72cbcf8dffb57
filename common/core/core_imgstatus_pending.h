// Calls the image-status code needs from the adapter database, until it lands.
#pragma once

#include <cstdint>

// The tool identity written into rebuilt auxiliary status records.
uint8_t CoreGetToolId();
