/*
 * Turns SOURCE_DATE_EPOCH, or the clock when the variable is unset, into a generator's seed; a
 * malformed value is reported and leaves the generator as it was.
 */
#include "draws.h"

#include <cstdlib>
#include <ctime>

#include "diagnostics.h"

namespace sceneinc {

namespace {

const char kEpochVariable[] = "SOURCE_DATE_EPOCH";

}  // namespace

bool parse_epoch(const char* text, std::int64_t& seconds) {
  if (*text == '\0')
    return false;
  std::int64_t value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9')
      return false;
    const int digit = *p - '0';
    // Tested before the multiplication, which could overflow: after 922337203685477580 a 7 still
    // passes, as (kMaxEpoch - 7) / 10 equals that value, and an 8 fails.
    if (value > (kMaxEpoch - digit) / 10)
      return false;
    value = value * 10 + digit;
  }
  seconds = value;
  return true;
}

bool randomize(Generator& g) {
  const char* text = std::getenv(kEpochVariable);
  std::int64_t seconds = 0;
  if (text == nullptr) {
    seconds = static_cast<std::int64_t>(std::time(nullptr));
  } else if (!parse_epoch(text, seconds)) {
    report(
        "%s must be a whole number of seconds since 1970-01-01 "
        "(decimal digits only, at most %lld), not '%s'",
        kEpochVariable, static_cast<long long>(kMaxEpoch), text);
    return false;
  }
  g.srand(seconds);
  return true;
}

}  // namespace sceneinc
