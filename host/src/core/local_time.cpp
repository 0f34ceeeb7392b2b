#include "local_time.hpp"

#include <chrono>
#include <mutex>

namespace zefko::core {

std::tm local_tm(std::time_t seconds) {
  // std::localtime is the portable call, and it shares one buffer per process: the lock keeps
  // overlapping callers apart without a platform's own variant of the call.
  static std::mutex buffer;
  std::scoped_lock lock(buffer);
  const std::tm* local = std::localtime(&seconds);
  return local != nullptr ? *local : std::tm{};
}

LocalTime local_time_of(std::int64_t epoch_ms) {
  // Whole seconds, rounded down also before 1970.
  const auto seconds = static_cast<std::time_t>(epoch_ms >= 0 ? epoch_ms / 1000 : (epoch_ms - 999) / 1000);
  const std::tm local = local_tm(seconds);
  if (local.tm_mday == 0) return {};
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min};
}

std::int64_t day_key_of(const LocalTime& local) {
  const std::chrono::year_month_day date{std::chrono::year{local.year},
                                         std::chrono::month{static_cast<unsigned>(local.month)},
                                         std::chrono::day{static_cast<unsigned>(local.day)}};
  return std::chrono::sys_days(date).time_since_epoch().count();
}

}  // namespace zefko::core
