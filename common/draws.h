// The random draws of the random tools: a 16-bit generator with a 32-bit
// state, the same on every platform, so that a seed gives the same file
// everywhere, and its seed from SOURCE_DATE_EPOCH or the clock.
#ifndef SCENEINC_DRAWS_H_
#define SCENEINC_DRAWS_H_

#include <cstdint>

namespace sceneinc {

// A value, owned by the loop that draws from it, so that its state stays
// in a register there: a state in shared memory would be stored and read
// back at every draw, since any call the loop makes might use it, and
// that trip costs a box as much as all its text.
struct Generator {
  std::uint32_t state = 1;  // never seeded, as if seeded with 1

  // Sets the state to the low 16 bits of `seconds`.
  void srand(std::int64_t seconds) {
    state = static_cast<std::uint32_t>(seconds) & 0xFFFFu;
  }

  // One step: the next value from 0 to 32767.
  std::int16_t rand() {
    state = state * 22695477u + 1u;  // wraps mod 2^32
    return static_cast<std::int16_t>((state >> 16) & 0x7FFFu);
  }

  // One draw from 0 to n - 1 for n >= 1; advances by one step.
  std::int16_t random(std::int16_t n) {
    // The product fits easily in 32 bits (|r * n| < 2^30), and the
    // division truncates toward zero.
    const std::int32_t r = rand();
    return static_cast<std::int16_t>(r * n / 32768);
  }
};

// Seeds `g` from SOURCE_DATE_EPOCH when it is set, else from the current
// calendar time.  A SOURCE_DATE_EPOCH that is not a whole number of
// seconds from 0 to kMaxEpoch seeds nothing: false, after a diagnostic.
[[nodiscard]] bool randomize(Generator& g);

// The same on every platform, whatever the width of its time_t: only the
// low 16 bits of the value seed the generator.
inline constexpr std::int64_t kMaxEpoch = INT64_MAX;

// Parses a SOURCE_DATE_EPOCH value: decimal digits only, at least one, no
// larger than kMaxEpoch.
bool parse_epoch(const char* text, std::int64_t& seconds);

}  // namespace sceneinc

#endif  // SCENEINC_DRAWS_H_
