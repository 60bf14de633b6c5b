# macOS on Intel: zig c++ against the macOS headers and libraries it
# carries.  A check that the tools compile and link: nothing here runs a
# Mach-O program.
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(SCENEINC_ZIG_TARGET x86_64-macos)
include(${CMAKE_CURRENT_LIST_DIR}/zig.cmake)
