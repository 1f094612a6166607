// The DOS clock on Linux: the tick count of the timer interrupt, 18.2 a second, and today's date.
#pragma once

#include <string>

namespace zentis {

// Ticks counted from an arbitrary start on the monotonic clock.
long dosTicks();
// Sleeps until dosTicks() differs from `reading`.
void waitForTickChange(long reading);
// Today's date, "mm-dd-yyyy".
std::string dosDate();

}  // namespace zentis
