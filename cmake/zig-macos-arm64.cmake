# macOS on Apple silicon: zig c++ against the macOS headers and libraries
# it carries.  A check that the tools compile and link: nothing here runs
# a Mach-O program.
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_PROCESSOR arm64)
set(SCENEINC_ZIG_TARGET aarch64-macos)
include(${CMAKE_CURRENT_LIST_DIR}/zig.cmake)
