// The random draws and argument numbers of the random tools.  The
// arithmetic is 16-bit, with a 32-bit generator state, on every platform,
// so that a seed and its arguments give the same file everywhere.
#ifndef SCENEINC_DRAWS_H_
#define SCENEINC_DRAWS_H_

#include <cstdint>

namespace sceneinc {

// The generator: its 32-bit state and the one step that draws from it.
struct Generator {
  std::uint32_t state = 1;  // never seeded, as if seeded with 1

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

namespace detail {
inline Generator generator;
}  // namespace detail

// Sets the generator state to the low 16 bits of `seconds`.
void srand(std::int64_t seconds);

// One step of the generator: the next value from 0 to 32767.
inline std::int16_t rand() { return detail::generator.rand(); }

// One draw from 0 to n - 1 for n >= 1; advances the generator by one step.
inline std::int16_t random(std::int16_t n) {
  return detail::generator.random(n);
}

// The generator taken over by one loop and put back when the loop is done;
// while it lives, draw from it alone.  The loop's own copy stays in a
// register.  The shared state would be stored and read back at every draw,
// since any call the loop makes might use it, and that trip through memory
// costs a box as much as all its text.
class Draws {
 public:
  Draws() : generator_(detail::generator) {}
  ~Draws() { detail::generator = generator_; }
  Draws(const Draws&) = delete;
  Draws& operator=(const Draws&) = delete;

  std::int16_t random(std::int16_t n) { return generator_.random(n); }

 private:
  Generator generator_;
};

// How atoi reads a command-line number: past leading white space and one
// sign, then the digits up to the first other character.
struct NumberText {
  std::int16_t value;  // wrapped to 16 bits
  const char* digits;  // the first digit, or where one was expected
  const char* end;     // the first character after the digits
  bool in_range;       // -32768..32767 before it was wrapped
};
NumberText read_number(const char* text);

// The value of a command-line number, wrapped to 16 bits.
inline std::int16_t atoi(const char* text) { return read_number(text).value; }

// Seeds the generator from SOURCE_DATE_EPOCH when it is set, else from the
// current calendar time.  A SOURCE_DATE_EPOCH that is not a whole number
// of seconds from 0 to kMaxEpoch seeds nothing: false, after a diagnostic.
[[nodiscard]] bool randomize();

// The same on every platform, whatever the width of its time_t: only the
// low 16 bits of the value seed the generator.
inline constexpr std::int64_t kMaxEpoch = INT64_MAX;

// Parses a SOURCE_DATE_EPOCH value: decimal digits only, at least one, no
// larger than kMaxEpoch.
bool parse_epoch(const char* text, std::int64_t& seconds);

}  // namespace sceneinc

#endif  // SCENEINC_DRAWS_H_
