# Run by cpack before it packs a release archive (CPACK_PRE_BUILD_SCRIPTS,
# before package_modes.cmake): the files of CPACK_SCENEINC_ARCHIVE_TOP,
# the download's README and the licence, put at the top of the archive's
# folder, 0644 whatever the builder's umask.
file(COPY ${CPACK_SCENEINC_ARCHIVE_TOP} DESTINATION "${CPACK_TEMPORARY_DIRECTORY}"
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
