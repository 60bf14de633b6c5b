# Sourced by the render checks: skips (77) when povray is absent, unless
# SCENEINC_REQUIRE_POVRAY is set, and gives the renderer an empty user
# configuration of the test's own in DIR/home.
#
#   . povray_env.sh; require_povray; povray_home DIR
require_povray() {
  command -v povray >/dev/null 2>&1 && return 0
  if [ -n "${SCENEINC_REQUIRE_POVRAY-}" ]; then
    echo "FAIL: povray is not installed (apt-get install povray povray-includes)"
    exit 1
  fi
  echo "SKIPPED: povray is not installed (apt-get install povray povray-includes)"
  exit 77
}

# An empty user configuration keeps the renderer from complaining about a
# missing one; the system's security settings still apply.
povray_home() {
  mkdir -p "$1/home/.povray/3.7" && : >"$1/home/.povray/3.7/povray.conf"
}
