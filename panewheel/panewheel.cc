// panewheel: writes a union of window boxes standing at one distance from
// the y axis, each turned about the axis by its own random angle.
#include <cstdint>

#include "arguments.h"
#include "diagnostics.h"
#include "draws.h"
#include "include_writer.h"
#include "tool.h"

namespace {

const sceneinc::Tool kTool = {
    "panewheel",
    "Usage: panewheel filename.inc objname nwindows radius\n"
    "\n"
    "Writes filename.inc: the union objname of nwindows boxes, 8 by 10 by\n"
    "20 units, whose centres stand radius units from the y axis, each\n"
    "turned about the axis by a random multiple of a tenth of a degree.\n"
    "Numbers are read as 16-bit integers.\n",
    "Environment: SOURCE_DATE_EPOCH, when set, is used in place of the\n"
    "current time (whole seconds since 1970-01-01) to seed the angles, so\n"
    "a scene build gives the same file on every run.\n"
    "\n"
    "Exit status: 0 when the file was written, 1 when it could not be,\n"
    "2 for missing arguments, an unknown option or a bad\n"
    "SOURCE_DATE_EPOCH.\n"};

const char kUsage[] =
    "\n"
    "ERROR: You must pass in the output filename, the name of the window "
    "object, the number of windows, and the radius\n"
    "FORMAT: panewheel filename.inc objname nwindows radius\n";

// The boxes, each turned by its own random angle.  Only the turn differs
// from box to box: the rest of the text is made once.
void write_boxes(sceneinc::Output& o, sceneinc::Generator g,
                 std::int16_t nWindows, std::int16_t zNear, std::int16_t zFar) {
  // clang-format off
  const sceneinc::RepeatedText top(
      "   box {\r\n"
      "      < -4, -5, ", zNear, " >,\r\n"
      "      <  4,  5, ", zFar, " >\r\n");
  for (std::int16_t c = 0; c < nWindows; c++) {
    const sceneinc::Tenths turn{g.random(3600)};
    sceneinc::write_element(o, top,
        "      rotate < 0, ", turn, ", 0 >\r\n"
        "   }\r\n");
  }
  // clang-format on
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto done = sceneinc::start_tool(kTool, argc, argv))
    return *done;
  // The union name is written as typed, whatever it starts with.
  if (const auto refused =
          sceneinc::refuse_options(kTool, argc, argv, {1, 3, 4}))
    return *refused;
  if (argc < 5)
    return sceneinc::usage_error(kTool, kUsage);
  sceneinc::check_extra_arguments(argc, argv, 4, "radius");
  sceneinc::check_file_name(argv[1]);
  sceneinc::check_union_name(argv[2]);
  // A refused SOURCE_DATE_EPOCH ends the run before the file is opened: the
  // old file stays as it was, and a FIFO in its place holds nothing up.
  sceneinc::Generator g;
  if (!sceneinc::randomize(g))
    return sceneinc::kExitUsage;

  sceneinc::Output o;
  if (!sceneinc::open_output(o, argv[1]))
    return sceneinc::kExitFailure;
  const std::int16_t nWindows = sceneinc::count_argument(argv[3]);
  const std::int16_t radius = sceneinc::number_argument("radius", argv[4]);
  // 16-bit arithmetic: a radius of 32767 gives a far side of -32759.
  const auto zNear = static_cast<std::int16_t>(radius - 10);
  const auto zFar = static_cast<std::int16_t>(radius + 10);
  if (zNear != radius - 10 || zFar != radius + 10)
    sceneinc::warn(
        "radius '%s' puts the boxes from %d to %d, which wraps to %d to %d",
        argv[4], radius - 10, radius + 10, zNear, zFar);
  sceneinc::write_header(o, argv[1], argv[2]);
  write_boxes(o, g, nWindows, zNear, zFar);
  return sceneinc::write_footer(o);
}
