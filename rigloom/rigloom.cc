// rigloom: writes stays.inc, the union Stays: stays strung between rings
// around the y axis, and brass balls on the two main rings.  The lattice
// is fixed; every run writes the same bytes.
#include <cmath>
#include <cstdint>

#include "arguments.h"
#include "diagnostics.h"
#include "include_writer.h"
#include "tool.h"

using sceneinc::Fixed3;
using sceneinc::Output;
using sceneinc::write_element;

namespace {

const sceneinc::Tool kTool = {
    "rigloom",
    "Usage: rigloom\n"
    "\n"
    "Writes stays.inc in the current folder: the union Stays, a fixed\n"
    "lattice of cylinders strung between rings around the y axis, with\n"
    "balls textured T_Brass_5E on the two main rings.  Arguments are\n"
    "ignored and every run writes the same bytes.  The scene includes\n"
    "metals.inc before stays.inc.\n",
    "Environment: none is read; SOURCE_DATE_EPOCH is not needed, since the\n"
    "file never changes.\n"
    "\n"
    "Exit status: 0 when the file was written, 1 when it could not be.\n"};

// 3.1415927 / 180 and not pi / 180: the lattice is defined with this
// factor, and its printed points depend on it (at 90 degrees the top ring's
// x is -2.3e-8 * 500, which prints as -0.000).
const double r2d = 3.1415927 / 180;

// The cosine and sine of every angle the passes use, the multiples of 5
// degrees from -5 to 355, each worked out once, at the first point asked
// for: the passes come back to every one of them up to a dozen times.
struct Turn {
  double cos, sin;
};
const Turn& turn(int a) {
  constexpr int kFirst = -5, kStep = 5, kCount = (355 - kFirst) / kStep + 1;
  struct Turns {
    Turn at[kCount];
    Turns() noexcept {
      for (int i = 0; i < kCount; ++i) {
        // The angle is formed in integer arithmetic before it is scaled.
        const int angle = kFirst + kStep * i;
        at[i] = {std::cos(angle * r2d), std::sin(angle * r2d)};
      }
    }
  };
  static const Turns turns;
  return turns.at[(a - kFirst) / kStep];
}

// A point at angle a, a multiple of 5 degrees, on the ring of radius r.
double ring_x(int a, double r) { return turn(a).cos * r; }
double ring_z(int a, double r) { return turn(a).sin * r; }

// A stay from (x1, y1, z1) to (x2, y2, z2); `radius` is the 16-bit stRad,
// printed with %d, or the text of a thin stay.  The rings' heights are
// kept in single precision and promoted to double when printed, as the
// lattice defines them; every height it uses is a whole number, exact in
// a float, so the promotion never changes a digit.
template <typename Radius>
void cylinder(Output& o, double x1, float y1, double z1, double x2, float y2,
              double z2, const Radius& radius) {
  // clang-format off
  write_element(o,
      "   cylinder {\r\n"
      "      < ", Fixed3{x1}, ", ", Fixed3{y1}, ", ", Fixed3{z1}, " >,\r\n"
      "      < ", Fixed3{x2}, ", ", Fixed3{y2}, ", ", Fixed3{z2}, " >,\r\n"
      "      ", radius, "\r\n"
      "   }\r\n");
  // clang-format on
}

// Each point of the upper ring meets the lower ring 5 degrees to either
// side of it: first at angle + 5, then at angle - 5.
template <typename Radius>
void crossed_pass(Output& o, double r1, float y1, double r2, float y2,
                  const Radius& radius) {
  for (std::int16_t angle = 0; angle < 360; angle += 10) {
    const double x1 = ring_x(angle, r1);
    const double z1 = ring_z(angle, r1);
    cylinder(o, x1, y1, z1, ring_x(angle + 5, r2), y2, ring_z(angle + 5, r2),
             radius);
    cylinder(o, x1, y1, z1, ring_x(angle - 5, r2), y2, ring_z(angle - 5, r2),
             radius);
  }
}

// Spokes between the two rings at the same angles, the multiples of 10
// degrees.  With r1 = 0 they start on the axis, where the first end is
// still cosine and sine times 0, so it keeps their signs (-0.000).
template <typename Radius>
void spoke_pass(Output& o, double r1, float y1, double r2, float y2,
                const Radius& radius) {
  for (std::int16_t angle = 0; angle < 360; angle += 10)
    cylinder(o, ring_x(angle, r1), y1, ring_z(angle, r1), ring_x(angle, r2), y2,
             ring_z(angle, r2), radius);
}

// A brass ball of radius 4.
void ball(Output& o, double x, float y, double z) {
  // clang-format off
  write_element(o,
      "   sphere {\r\n"
      "      < ", Fixed3{x}, ", ", Fixed3{y}, ", ", Fixed3{z}, " >,\r\n"
      "      4\r\n"
      "      texture { T_Brass_5E }\r\n"
      "   }\r\n");
  // clang-format on
}

// Balls on the upper ring at the multiples of 10 degrees, each followed by
// one on the lower ring 5 degrees further on, between the stays' ends.
void ball_pass(Output& o, double r1, float y1, double r2, float y2) {
  for (std::int16_t angle = 0; angle < 360; angle += 10) {
    ball(o, ring_x(angle, r1), y1, ring_z(angle, r1));
    ball(o, ring_x(angle + 5, r2), y2, ring_z(angle + 5, r2));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto done = sceneinc::start_tool(kTool, argc, argv))
    return *done;
  sceneinc::check_extra_arguments(argc, argv, 0, nullptr);

  Output o;
  if (!sceneinc::open_output(o, "stays.inc"))
    return sceneinc::kExitFailure;
  sceneinc::write_header(o, "stays.inc", "Stays");

  // The passes, each with its rings: radius and height of the first ends,
  // then of the second.
  const std::int16_t stRad = 2;
  crossed_pass(o, 500, 500, 450, 100, stRad);  // top ring to the lower ring
  crossed_pass(o, 50, 450, 450, 100, stRad);   // small ring to the same
  spoke_pass(o, 0, 100, 450, 100, stRad);      // the axis to the lower ring
  crossed_pass(o, 60, -70, 50, -200, ".5");    // thin stays below the rig
  ball_pass(o, 500, 500, 450, 100);            // brass balls on both rings

  return sceneinc::write_footer(o);
}
