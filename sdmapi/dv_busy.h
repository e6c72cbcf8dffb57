// The one busy-retry loop of the transports: the ioctl frame, bsg requests and
// the attribute and netlink commands that a busy driver may turn away.
#pragma once

#include <cstdint>

#include "sdmapi/dv_ext_status.h"
#include "sdmapi/dv_os.h"

// The wait before each repetition of a command that the driver answered busy.
constexpr unsigned DV_BUSY_WAIT_SECONDS = 20;

// Runs attempt(again) (`again` false the first time, true after each wait)
// until it answers false (not busy) or `retries` repetitions are used up; the
// last outcome stands. Before each wait, the extended status (when given) is
// set to busy and on_busy() runs, so that every wait leaves busy behind.
template <typename Attempt, typename OnBusy>
void dv_retry_busy(unsigned retries, uint32_t *pext_stat, Attempt &&attempt, OnBusy &&on_busy)
{
    for (bool again = false;; again = true) {
        if (!attempt(again) || retries == 0)
            return;
        retries--;
        if (pext_stat)
            *pext_stat = DV_EXT_BUSY;
        on_busy();
        dv_os->sleep(DV_BUSY_WAIT_SECONDS);
    }
}

template <typename Attempt>
void dv_retry_busy(unsigned retries, uint32_t *pext_stat, Attempt &&attempt)
{
    dv_retry_busy(retries, pext_stat, static_cast<Attempt &&>(attempt), [] {});
}
