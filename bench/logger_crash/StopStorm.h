#pragma once
// The logging service stopped and started again at random moments of a
// registry import that no record reports and of the periodic scans that
// find it, with tens of thousands of Run rows stored: each stop's time and
// the crashes Wine reports (see StopStorm.cpp).

#include <string>

// The parent's part: `stops` rounds over `storedRows` Run values. Prints one
// line a stop and two target lines; 0 when every round ran and no crash was
// seen, 1 otherwise.
int StopStorm(int stops, int storedRows);

// The child of one round: the service of `product` on the stand-in's `pipe`,
// stopped `delayMs` after it started importing `importFile` once its first
// scan was written. Prints "stopped in N ms" and returns 0; 2 when the
// service could not be brought to that point.
int StopRound(const std::wstring& product, const std::wstring& pipe, const std::wstring& delayMs,
              const std::wstring& importFile);
