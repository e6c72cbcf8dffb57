// For a test or fuzz binary whose every case allocates and frees the same
// large buffers (whole flash regions) many times over: a small quarantine
// lets the address sanitizer reuse their memory instead of faulting fresh
// pages in for each, while a use after free inside the quarantine is still
// caught. ASAN_OPTIONS, when set, still has the last word.
//
// Defines a function: include it from one file of a binary only.
#pragma once

extern "C" __attribute__((used)) const char *__asan_default_options() { return "quarantine_size_mb=8"; }
