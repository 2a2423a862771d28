/*
 * Reads the real-time clock and shifts its Unix seconds to the 2001 epoch.
 */
#include "AbsoluteTime.h"

#include <ctime>

AbsoluteTime AbsoluteTimeGetCurrent()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<double>(now.tv_sec) - kAbsoluteTimeIntervalSince1970 + static_cast<double>(now.tv_nsec) * 1e-9;
}
