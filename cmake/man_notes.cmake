# The NOTES of the three man pages: one text (doc/man_notes.roff), with
# the build's own line of what a replaced file keeps in place of
# @SCENEINC_MAN_KEEPS@.  That line follows the configure checks that
# choose the code: the platform file (linux, or portable), and in the
# portable file fcopyfile and acl_get_fd.  tests/platform_facts_test.cmake
# holds each line against the code those checks choose.
#
#   sceneinc_man_keeps(OUT PLATFORM_FILE FCOPYFILE ACL_GET_FD)
#   sceneinc_man_notes(OUT SOURCE_DIR PLATFORM_FILE FCOPYFILE ACL_GET_FD)

function(sceneinc_man_keeps out platform_file fcopyfile acl_get_fd)
  if(platform_file STREQUAL "linux")
    set(keeps [[It also keeps its ACL and its
.I user.*\&
attributes.
Other extended attributes (an SELinux label) and inode flags are not
kept.]])
  elseif(fcopyfile AND acl_get_fd)
    set(keeps [[It also keeps its ACL and its extended attributes, which
.BR fcopyfile (3)
carries.
A file whose new ACL would differ from the old one's (an entry inherited
from its folder) is written in place.
Inode flags are not kept.]])
  elseif(acl_get_fd)
    set(keeps [[It keeps no ACL and no extended attributes: a file with an
ACL beyond its mode is written in place.
Inode flags are not kept.]])
  else()
    set(keeps [[It keeps no ACL and no extended attributes, and this build
cannot see an ACL: a file that has one loses it, and its group gets the
rights of the ACL's mask.
Inode flags are not kept.]])
  endif()
  set(${out} "${keeps}" PARENT_SCOPE)
endfunction()

function(sceneinc_man_notes out source platform_file fcopyfile acl_get_fd)
  sceneinc_man_keeps(SCENEINC_MAN_KEEPS "${platform_file}" "${fcopyfile}" "${acl_get_fd}")
  file(READ ${source}/doc/man_notes.roff notes)
  # Its own comment, for whoever edits it, stays out of the pages.
  string(REGEX REPLACE "^(\\.\\\\\"[^\n]*\n)+" "" notes "${notes}")
  string(CONFIGURE "${notes}" notes @ONLY)
  string(STRIP "${notes}" notes)
  set(${out} "${notes}" PARENT_SCOPE)
endfunction()
