# Third-party libraries, built from Debian's source packages that
# tools/setup-host.sh unpacks into VOSTREL_DEPS_DIR. Nothing of them is committed.

set(_sqlite ${VOSTREL_DEPS_DIR}/sqlite-amalgamation)
set(_tinyxml ${VOSTREL_DEPS_DIR}/tinyxml)
set(_pugixml ${VOSTREL_DEPS_DIR}/pugixml/src)
foreach(f ${_sqlite}/sqlite3.c ${_tinyxml}/tinyxml.cpp ${_pugixml}/pugixml.cpp)
  if(NOT EXISTS ${f})
    message(FATAL_ERROR "${f} is missing: run tools/setup-host.sh ${VOSTREL_DEPS_DIR} (make does)")
  endif()
endforeach()

add_library(sqlite3 STATIC ${_sqlite}/sqlite3.c)
target_include_directories(sqlite3 SYSTEM PUBLIC ${_sqlite})
target_compile_definitions(sqlite3 PUBLIC SQLITE_THREADSAFE=1
  PRIVATE SQLITE_OMIT_LOAD_EXTENSION SQLITE_DEFAULT_FOREIGN_KEYS=0 SQLITE_DQS=0)
target_compile_options(sqlite3 PRIVATE -w)

add_library(tinyxml STATIC ${_tinyxml}/tinyxml.cpp ${_tinyxml}/tinystr.cpp
  ${_tinyxml}/tinyxmlerror.cpp ${_tinyxml}/tinyxmlparser.cpp)
target_include_directories(tinyxml SYSTEM PUBLIC ${_tinyxml})
target_compile_definitions(tinyxml PUBLIC TIXML_USE_STL)
target_compile_options(tinyxml PRIVATE -w)

add_library(pugixml STATIC ${_pugixml}/pugixml.cpp)
target_include_directories(pugixml SYSTEM PUBLIC ${_pugixml})
target_compile_definitions(pugixml PUBLIC PUGIXML_WCHAR_MODE)
target_compile_options(pugixml PRIVATE -w)

set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
add_subdirectory(${VOSTREL_GTEST_DIR} ${CMAKE_BINARY_DIR}/third_party/googletest EXCLUDE_FROM_ALL)
foreach(t gtest gtest_main gmock gmock_main)
  if(TARGET ${t})
    target_compile_options(${t} PRIVATE -w)
  endif()
endforeach()
