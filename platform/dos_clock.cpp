// The tick clock taken from the monotonic clock, and the local date.
#include "platform/dos_clock.h"

#include <time.h>

#include <ctime>

namespace zentis {

// 18.2 ticks a second, counted from an arbitrary start; computed in whole numbers so a tick
// boundary is exact.
long dosTicks() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const long long tenths = static_cast<long long>(ts.tv_sec) * 182 +
                             static_cast<long long>(ts.tv_nsec) * 182 / 1000000000LL;
    return static_cast<long>(tenths / 10);
}

// Sleeps until the start of the next tick (tick t starts at t * 10 / 182 seconds).
void waitForTickChange(long reading) {
    for (;;) {
        const long now = dosTicks();
        if (now != reading) {
            return;
        }
        const long long next10 = (static_cast<long long>(now) + 1) * 10;
        struct timespec at;
        at.tv_sec = static_cast<time_t>(next10 / 182);
        at.tv_nsec = static_cast<long>(((next10 % 182) * 1000000000LL + 181) / 182);
        if (at.tv_nsec >= 1000000000L) {
            at.tv_nsec -= 1000000000L;
            ++at.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
    }
}

std::string dosDate() {
    const std::time_t now = std::time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%m-%d-%Y", &local);
    return text;
}

}  // namespace zentis
