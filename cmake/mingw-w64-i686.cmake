# The 32-bit toolchain: only the browser helper object is built with it, since
# a browser's 32-bit tab processes load only 32-bit modules. Everything else is
# the 64-bit toolchain with the i686 tools and sysroot put in.
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
set(CMAKE_SYSTEM_PROCESSOR x86)
foreach(_var CMAKE_C_COMPILER CMAKE_CXX_COMPILER CMAKE_RC_COMPILER CMAKE_FIND_ROOT_PATH)
  string(REPLACE x86_64-w64-mingw32 i686-w64-mingw32 ${_var} "${${_var}}")
endforeach()
