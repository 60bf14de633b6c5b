#include "draws.h"

#include <cstdlib>
#include <ctime>

#include "diagnostics.h"

namespace sceneinc {

namespace {

const char kEpochVariable[] = "SOURCE_DATE_EPOCH";

}  // namespace

void srand(std::int64_t seconds) {
  detail::state = static_cast<std::uint32_t>(seconds) & 0xFFFFu;
}

std::int16_t atoi(const char* text) {
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
    ++p;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+')
    ++p;
  // Unsigned, so that an overlong number wraps in 32 bits, as the rule
  // wants, without undefined behaviour.
  std::uint32_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p)
    value = value * 10u + static_cast<std::uint32_t>(*p - '0');
  if (negative)
    value = 0u - value;
  // Counts and distances are 16-bit: keep the low half, read as signed.
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(value));
}

bool parse_epoch(const char* text, std::int64_t& seconds) {
  if (*text == '\0')
    return false;
  std::int64_t value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9')
      return false;
    const int digit = *p - '0';
    if (value > (kMaxEpoch - digit) / 10)
      return false;
    value = value * 10 + digit;
  }
  seconds = value;
  return true;
}

bool randomize() {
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
  srand(seconds);
  return true;
}

}  // namespace sceneinc
