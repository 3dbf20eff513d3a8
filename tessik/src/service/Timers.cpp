#include "Timers.h"

#include <windows.h>

PerformanceClock::PerformanceClock() {
    LARGE_INTEGER frequency;
    if (::QueryPerformanceFrequency(&frequency) && frequency.QuadPart > 0)
        frequency_ = frequency.QuadPart;
}

double PerformanceClock::Now() {
    if (frequency_ <= 0) return static_cast<double>(::GetTickCount64()) / 1000.0;
    LARGE_INTEGER count;
    ::QueryPerformanceCounter(&count);
    return static_cast<double>(count.QuadPart) / static_cast<double>(frequency_);
}

int CountdownTimer::Advance(double elapsed) {
    if (!armed_) return 0;
    seconds_ -= elapsed;
    if (seconds_ > 0) return 0;
    Disarm();
    return 1;
}
