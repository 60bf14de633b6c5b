# Read by cpack before it packs: the files and the archive take their
# times from SOURCE_DATE_EPOCH, which is the release time unless the
# builder set one.
if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(ENV{SOURCE_DATE_EPOCH} "${CPACK_SCENEINC_RELEASE_TIME}")
endif()
