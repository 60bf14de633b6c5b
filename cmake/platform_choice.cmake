# sceneinc_platform_file(OUT O_PATH SYS_STATFS_H SYS_XATTR_H): the file
# replacement's hooks that a system with these check results takes, in
# OUT: linux where it has all three (O_PATH folders, fstatfs for procfs,
# the extended attributes' calls), portable otherwise.  Apple's SDK has
# sys/xattr.h, with other calls, and no O_PATH.
function(sceneinc_platform_file out o_path sys_statfs_h sys_xattr_h)
  if(o_path AND sys_statfs_h AND sys_xattr_h)
    set(${out} linux PARENT_SCOPE)
  else()
    set(${out} portable PARENT_SCOPE)
  endif()
endfunction()

# sceneinc_platform_file_named(OUT VALUE): the platform file that the value
# of SCENEINC_PLATFORM_FILE names, linux or portable, in OUT; posix is a
# second spelling of portable, so that a build that gives it still works.
# Empty for any other value.
function(sceneinc_platform_file_named out value)
  if(value STREQUAL "linux")
    set(${out} linux PARENT_SCOPE)
  elseif(value STREQUAL "portable" OR value STREQUAL "posix")
    set(${out} portable PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()
