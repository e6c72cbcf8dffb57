// Planted for the source check's own test.
#include <ctime>
#include <unistd.h>

time_t leak_clock() { return time(nullptr); } // EXPECT error
void leak_wait() { sleep(1); } // EXPECT error
void leak_wait_std() { std::time_t t = std::time(nullptr); (void)t; } // EXPECT error
