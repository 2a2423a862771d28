// Dates are seconds since 2001-01-01 00:00:00 UTC, as doubles.
#pragma once

using AbsoluteTime = double;

// Seconds between the Unix epoch and 2001-01-01 00:00:00 UTC.
inline constexpr double kAbsoluteTimeIntervalSince1970 = 978307200.0;

// The current time, from the system's real-time clock.
AbsoluteTime AbsoluteTimeGetCurrent();
