# cmake -DIN=FILE -DOUT=FILE [-DVERSION=X.Y.Z] -P crlf.cmake: writes OUT, a
# copy of IN with CR LF line ends, the Windows convention for text, and
# with @PROJECT_VERSION@ replaced when VERSION is given.
file(READ "${IN}" text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
if(DEFINED VERSION)
  string(REPLACE "@PROJECT_VERSION@" "${VERSION}" text "${text}")
endif()
file(WRITE "${OUT}" "${text}")
