#pragma once
// Local calendar time, as the system's time zone tells it: the plan's day keys, the export's
// clock line and the snapshots' names all read it here.

#include <cstdint>
#include <ctime>

namespace zefko::core {

// The local calendar date and time of an instant, as the page's clock shows it.
struct LocalTime {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0;
};

// The broken-down local time of `seconds` since 1970; all fields zero when the system cannot
// tell (a time outside its range).
std::tm local_tm(std::time_t seconds);
LocalTime local_time_of(std::int64_t epoch_ms);
// The days from 1970-01-01 to the local date.
std::int64_t day_key_of(const LocalTime& local);

}  // namespace zefko::core
