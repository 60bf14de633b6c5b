// lampscatter: writes lgtpos.inc, the union Light_Towers: copies of the
// scene's Light_Tower pushed out along x by a random distance and turned
// about the y axis by a random angle.
#include <cstdint>

#include "arguments.h"
#include "diagnostics.h"
#include "draws.h"
#include "include_writer.h"
#include "tool.h"

namespace {

const sceneinc::Tool kTool = {
    "lampscatter",
    "Usage: lampscatter count\n"
    "\n"
    "Writes lgtpos.inc in the current folder: the union Light_Towers of\n"
    "count copies of Light_Tower, each moved out 470 to 819 units along x,\n"
    "down to y = -80, and turned a random whole number of degrees about\n"
    "the y axis.  The scene declares Light_Tower before it includes\n"
    "lgtpos.inc.  The count is read as a 16-bit integer.\n",
    "Environment: SOURCE_DATE_EPOCH, when set, is used in place of the\n"
    "current time (whole seconds since 1970-01-01) to seed the draws, so\n"
    "a scene build gives the same file on every run.\n"
    "\n"
    "Exit status: 0 when the file was written, 1 when it could not be,\n"
    "2 for a missing count, an unknown option or a bad SOURCE_DATE_EPOCH.\n"};

const char kUsage[] =
    "\n"
    "ERROR: You must pass in the number of Light Towers to place\n";

// The towers, each at its own random distance and turn.
void write_towers(sceneinc::Output& o, sceneinc::Generator g,
                  std::int16_t count) {
  // A count of zero or less writes no towers. The largest, 32767, still ends the loop: c reaches
  // 32767 without passing the 16-bit range.
  for (std::int16_t c = 0; c < count; c++) {
    // The distance is drawn before the turn; swapping the two draws would change the file a given
    // seed produces. A draw of 349 gives 470 + 349 = 819, the farthest tower.
    const auto distance = static_cast<std::int16_t>(470 + g.random(350));
    // The translate is written before the rotate, so the turn carries the tower around the y axis
    // at its distance instead of spinning it in place.
    const std::int16_t turn = g.random(360);
    // clang-format off
    sceneinc::write_element(o,
        "   object {\r\n"
        "      Light_Tower\r\n"
        "      translate < ", distance, ", -80, 0 >\r\n"
        "      rotate < 0, ", turn, ", 0 >\r\n"
        "   }\r\n");
    // clang-format on
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto done = sceneinc::start_tool(kTool, argc, argv))
    return *done;
  if (const auto refused = sceneinc::refuse_options(kTool, argc, argv, {1}))
    return *refused;
  // This check must come before argv[1] is read as the count below.
  if (argc < 2)
    return sceneinc::usage_error(kTool, kUsage);
  sceneinc::check_extra_arguments(argc, argv, 1, "count");
  sceneinc::Generator g;
  // Seeding comes before the file is opened, so a bad SOURCE_DATE_EPOCH ends the run with the old
  // lgtpos.inc untouched.
  if (!sceneinc::randomize(g))
    return sceneinc::kExitUsage;

  sceneinc::Output o;
  if (!sceneinc::open_output(o, "lgtpos.inc"))
    return sceneinc::kExitFailure;
  sceneinc::write_header(o, "lgtpos.inc", "Light_Towers");

  const std::int16_t count = sceneinc::count_argument(argv[1]);
  write_towers(o, g, count);

  // The footer must follow the last tower, and its result becomes the exit status.
  return sceneinc::write_footer(o);
}
