/*
 * Turns command-line text into 16-bit numbers and into yes-or-no answers about names, and reports
 * doubtful input through warn while letting the caller carry on. Numbers take one path:
 * count_argument calls number_argument, which calls read_number, and only read_number parses,
 * without printing anything. The check functions return nothing, so a caller cannot tell whether
 * they warned. Apart from the constant word list nothing is shared between calls, so the functions
 * may be called in any order. Text pointers are read without a null test.
 */
#include "arguments.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "diagnostics.h"

namespace sceneinc {

namespace {

// Every word that POV-Ray 3.7 refuses as the name in "#declare NAME =":
// its keywords, built-in functions and constants, each between spaces.
constexpr std::string_view kReserved =
    " aa_level aa_threshold abs absorption accuracy acos acosh adaptive "
    " adc_bailout agate agate_turb all all_intersections alpha altitude "
    " always_sample ambient ambient_light angle aoi aperture append "
    " arc_angle area_illumination area_light array asc ascii asin asinh "
    " assumed_gamma atan atan2 atanh autostop average b_spline background "
    " bezier_spline bicubic_patch bitwise_and bitwise_or bitwise_xor "
    " black_hole blob blue blur_samples bokeh bounded_by box boxed bozo "
    " break brick brick_size brightness brilliance bump_map bump_size "
    " bumps camera case caustics ceil cells charset checker chr circular "
    " clipped_by clock clock_on collect color color_map colour colour_map "
    " component composite concat cone confidence conic_sweep "
    " conserve_energy contained_by control0 control1 coords cos cosh count "
    " crackle crand cube cubic cubic_spline cubic_wave cutaway_textures "
    " cylinder cylindrical datetime debug declare default defined degrees "
    " density density_file density_map dents deprecated df3 difference "
    " diffuse dimension_size dimensions direction disc dispersion "
    " dispersion_samples dist_exp distance div double_illuminate "
    " eccentricity else emission end error error_bound evaluate exp "
    " expand_thresholds exponent exr exterior extinction face_indices "
    " facets fade_color fade_colour fade_distance fade_power falloff "
    " falloff_angle false fclose file_exists filter finish fisheye "
    " flatness flip floor focal_point fog fog_alt fog_offset fog_type "
    " fopen form frequency fresnel function gamma gather gif global_lights "
    " global_settings gradient granite gray gray_threshold green hdr "
    " height_field hexagon hf_gray_16 hierarchy hollow hypercomplex if "
    " ifdef iff ifndef image_map image_pattern importance include inside "
    " inside_vector int interior interior_texture internal interpolate "
    " intersection intervals inverse ior irid irid_wavelength isosurface "
    " jitter jpeg julia julia_fractal lambda lathe leopard light_group "
    " light_source linear_spline linear_sweep ln load_file local location "
    " log look_at looks_like low_error_factor macro magnet major_radius "
    " mandel map_type marble material material_map matrix max max_extent "
    " max_gradient max_intersections max_iteration max_sample max_trace "
    " max_trace_level maximum_reuse media media_attenuation "
    " media_interaction merge mesh mesh2 mesh_camera metallic method "
    " metric min min_extent minimum_reuse mm_per_unit mod mortar "
    " natural_spline nearest_count no no_bump_scale no_image no_radiosity "
    " no_reflection no_shadow noise_generator normal normal_indices "
    " normal_map normal_vectors now number_of_waves object octaves off "
    " offset omega omnimax on once onion open orient orientation "
    " orthographic ovus panoramic parallel parametric pass_through pattern "
    " pavement perspective pgm phase phong phong_size photons pi pigment "
    " pigment_map pigment_pattern planar plane png point_at poly poly_wave "
    " polygon polynomial pot pow ppm precision precompute premultiplied "
    " pretrace_end pretrace_start prism prod projected_through pwr "
    " quadratic_spline quadric quartic quaternion quick_color quick_colour "
    " quilted radial radians radiosity radius rainbow ramp_wave rand range "
    " ratio read reciprocal recursion_limit red reflection "
    " reflection_exponent refraction render repeat rgb rgbf rgbft rgbt "
    " right ripples rotate roughness samples save_file scale scallop_wave "
    " scattering seed select shadowless sin sine_wave sinh sint16be "
    " sint16le sint32be sint32le sint8 size sky sky_sphere slice slope "
    " slope_map smooth smooth_triangle solid sor spacing specular sphere "
    " sphere_sweep spherical spiral1 spiral2 spline split_union spotlight "
    " spotted sqr sqrt square srgb srgbf srgbft srgbt statistics str "
    " strcmp strength strlen strlwr strupr sturm substr subsurface sum "
    " superellipsoid switch sys t tan tanh target text texture "
    " texture_list texture_map tga thickness threshold tiff tightness "
    " tile2 tiles tiling tolerance toroidal torus trace transform "
    " translate transmit triangle triangle_wave triangular true ttf "
    " turb_depth turbulence type u u_steps uint16le uint8 ultra_wide_angle "
    " undef union up use_alpha use_color use_colour use_index utf8 "
    " uv_indices uv_mapping uv_vectors v v_steps val variance vaxis_rotate "
    " vcross vdot version vertex_vectors vlength vnormalize vrotate vstr "
    " vturbulence warning warp water_level waves while width wood wrinkles "
    " write x y yes z ";

// Plain ranges rather than isalpha, so the answer does not hang on the locale and a negative char,
// as UTF-8 bytes may be, is a valid argument.
bool is_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A letter or an underscore: what a name may start with.
bool may_start_name(char c) { return is_letter(c) || c == '_'; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The longest name the renderer takes: one of 256 or more is refused
// ("String too long").  It counts bytes, but a name it accepts is ASCII,
// one byte a character.
constexpr std::size_t kLongestName = 255;

}  // namespace

// The match is case-sensitive: "box" is reserved, "Box" is not.
bool is_reserved_word(const char* word) {
  // The words are all lower case letters, digits and '_'.  A name with any
  // other character, as most union names have, is none of them without a
  // search of the whole list.
  if (*word == '\0')
    return false;
  // This also keeps out names with a space in them. Without it "abs absorption" would be found in
  // the list below as if it were one word.
  for (const char* p = word; *p != '\0'; ++p)
    if (!((*p >= 'a' && *p <= 'z') || is_digit(*p) || *p == '_'))
      return false;
  // Appended, not concatenated: g++ 12 at -O2 under C++20 takes
  // " " + std::string(word) for an overlapping copy (-Wrestrict).
  std::string spaced(1, ' ');
  // The space on each side makes the search match whole words only: "colo" occurs inside " color
  // ", but " colo " does not occur at all. A word added to kReserved therefore needs a space
  // before and after it, also at the ends of each string literal.
  spaced.append(word).push_back(' ');
  return kReserved.find(spaced) != std::string_view::npos;
}

bool is_slash_switch(const char* text) {
  // The first test fails on an empty string, so text[1] is read only when it exists. A lone "/" is
  // not a switch.
  if (text[0] != '/' || text[1] == '\0')
    return false;
  if (std::strcmp(text, "/?") == 0)
    return true;
  // One character that is not a letter settles it: "/W32" fails at '3', and "/dev/stdout" at its
  // second slash.
  for (const char* p = text + 1; *p != '\0'; ++p)
    if (!is_letter(*p))
      return false;
  return true;
}

bool is_option(const char* text) {
  // text[1] is read only after a '-', which keeps an empty string within bounds. A lone "-" yields
  // '\0' here and so is not an option.
  const char c = text[0] == '-' ? text[1] : '\0';
  // The constant has to be tested too, since a path such as "/tmp" has the form of a slash switch.
  return is_letter(c) || c == '-' || c == '?' ||
         (kSlashSwitches && is_slash_switch(text));
}

// The digits and end pointers in the result point into `text`, so they are good only as long as it
// is.
NumberText read_number(const char* text) {
  NumberText n{};
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
    ++p;
  // Noted before the pointer moves past the sign. Only one sign is skipped: "--5" stops at the
  // second '-' and has no digits.
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+')
    ++p;
  n.digits = p;
  // Unsigned, so that an overlong number wraps in 32 bits, as the rule
  // wants, without undefined behaviour.  The magnitude saturates: only
  // whether it is too large matters.
  std::uint32_t value = 0;
  // Held at 2^32 by the min below. Ten times that plus a digit fits easily in 64 bits, so no
  // length of input can overflow it, and once at the cap it stays there.
  std::uint64_t magnitude = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    const auto digit = static_cast<std::uint32_t>(*p - '0');
    value = value * 10u + digit;
    magnitude =
        std::min<std::uint64_t>(magnitude * 10 + digit, std::uint64_t{1} << 32);
  }
  n.end = p;
  // The negative side reaches one further: "-32768" is in range, "32768" is not. With no digits
  // the magnitude is 0, which counts as in range.
  n.in_range = magnitude <= (negative ? 32768u : 32767u);
  if (negative)
    value = 0u - value;
  // Counts and distances are 16-bit: keep the low half, read as signed.
  n.value = static_cast<std::int16_t>(static_cast<std::uint16_t>(value));
  // For example, "40000" gives -25536, "-40000" gives 25536 and "65537" gives 1, all with in_range
  // false.
  return n;
}

std::int16_t number_argument(const char* what, const char* text) {
  const NumberText n = read_number(text);
  // Returns at once, since for "abc" the end pointer is at 'a' and the next test would warn a
  // second time.
  if (n.end == n.digits) {
    warn("%s '%s' has no digits; it is read as 0", what, text);
    return n.value;
  }
  // This test and the next are independent: "70000x" draws both warnings and is read as 4464.
  if (*n.end != '\0')
    warn("%s '%s' has text after its digits; it is read as %d", what, text,
         n.value);
  if (!n.in_range)
    warn("%s '%s' is outside -32768..32767 and wraps; it is read as %d", what,
         text, n.value);
  return n.value;
}

std::int16_t count_argument(const char* text) {
  const std::int16_t count = number_argument("count", text);
  // Tests the wrapped value, not the typed one: "65536" becomes 0 and is warned of here as well as
  // for wrapping.
  if (count <= 0)
    warn("count '%s' writes an empty union", text);
  else if (count == 1)
    warn(
        "count '%s' writes a union of one object, which the renderer warns "
        "of",
        text);
  return count;
}

void check_extra_arguments(int argc, char** argv, int read, const char* last) {
  // argc counts the program name and `read` does not. With 3 read and argc 5, argv[4] is the one
  // extra argument.
  if (argc <= read + 1)
    return;
  std::string ignored;
  for (int i = read + 1; i < argc; ++i)
    ignored += std::string(" '") + argv[i] + "'";
  // `last` may be null when nothing is read, so it must not reach the %s of the other message.
  if (read == 0)
    warn("arguments are ignored:%s", ignored.c_str());
  else
    warn("arguments after the %s are ignored:%s", last, ignored.c_str());
}

void check_union_name(const char* name) {
  bool ok = may_start_name(name[0]);
  // Stops at the first bad character. An empty name has already failed above, because '\0' cannot
  // start a name.
  for (const char* p = name; ok && *p != '\0'; ++p)
    ok = may_start_name(*p) || is_digit(*p);
  // At most one warning is given, the malformed name first. A name of 255 characters passes the
  // length test and one of 256 does not.
  if (!ok)
    warn(
        "union name '%s' is not a name the renderer accepts (a letter or "
        "underscore, then letters, digits and underscores); it is written "
        "as typed",
        name);
  else if (is_reserved_word(name))
    warn(
        "union name '%s' is a reserved word of the renderer; it is written "
        "as typed",
        name);
  else if (std::strlen(name) > kLongestName)
    warn(
        "union name '%s' is longer than the 255 characters the renderer "
        "accepts; it is written as typed",
        name);
}

void check_file_name(const char* name) {
  if (std::strpbrk(name, "\r\n") != nullptr)
    warn(
        "file name '%s' contains a line break, which the file's first "
        "line carries into the scene",
        name);
  // Compares the whole name, so "-o" and "./-" pass without this warning.
  if (std::strcmp(name, "-") == 0)
    warn(
        "file name '-' writes a file named '-'; use /dev/stdout for "
        "standard output");
}

}  // namespace sceneinc
