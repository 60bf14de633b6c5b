#include "draws.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "diagnostics.h"

namespace sceneinc {

namespace {

const char kEpochVariable[] = "SOURCE_DATE_EPOCH";

}  // namespace

void srand(std::int64_t seconds) {
  detail::generator.state = static_cast<std::uint32_t>(seconds) & 0xFFFFu;
}

NumberText read_number(const char* text) {
  NumberText n{};
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
    ++p;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+')
    ++p;
  n.digits = p;
  // Unsigned, so that an overlong number wraps in 32 bits, as the rule
  // wants, without undefined behaviour.  The magnitude saturates: only
  // whether it is too large matters.
  std::uint32_t value = 0;
  std::uint64_t magnitude = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    const auto digit = static_cast<std::uint32_t>(*p - '0');
    value = value * 10u + digit;
    magnitude =
        std::min<std::uint64_t>(magnitude * 10 + digit, std::uint64_t{1} << 32);
  }
  n.end = p;
  n.in_range = magnitude <= (negative ? 32768u : 32767u);
  if (negative)
    value = 0u - value;
  // Counts and distances are 16-bit: keep the low half, read as signed.
  n.value = static_cast<std::int16_t>(static_cast<std::uint16_t>(value));
  return n;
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
