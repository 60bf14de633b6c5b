# sceneinc_platform_file(OUT O_PATH SYS_STATFS_H SYS_XATTR_H): the file
# replacement's hooks that a system with these check results takes, in
# OUT: linux where it has all three (O_PATH folders, fstatfs for procfs,
# the extended attributes' calls), posix otherwise.  Apple's SDK has
# sys/xattr.h, with other calls, and no O_PATH.
function(sceneinc_platform_file out o_path sys_statfs_h sys_xattr_h)
  if(o_path AND sys_statfs_h AND sys_xattr_h)
    set(${out} linux PARENT_SCOPE)
  else()
    set(${out} posix PARENT_SCOPE)
  endif()
endfunction()
