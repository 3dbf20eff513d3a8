# Helpers shared by every folder's CMakeLists.

function(vostrel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra
    $<$<COMPILE_LANGUAGE:CXX>:-Wno-missing-field-initializers>)
endfunction()

# Embeds the application manifest: without the supportedOS ids Windows (and Wine)
# report an older version to the program.
# COMCTL6 binds the program to version 6 of the common controls (themed
# controls, SysLink, the list view's newer messages).
function(vostrel_manifest target)
  cmake_parse_arguments(M "ADMIN;COMCTL6" "" "" ${ARGN})
  set(VOSTREL_MANIFEST_DEPENDENCY "")
  if(M_COMCTL6)
    set(VOSTREL_MANIFEST_DEPENDENCY "  <dependency>\n    <dependentAssembly>\n      <assemblyIdentity type=\"win32\" name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\" processorArchitecture=\"amd64\" publicKeyToken=\"6595b64144ccf1df\" language=\"*\"/>\n    </dependentAssembly>\n  </dependency>\n")
  endif()
  if(M_ADMIN)
    set(VOSTREL_EXECUTION_LEVEL requireAdministrator)
  else()
    set(VOSTREL_EXECUTION_LEVEL asInvoker)
  endif()
  set(VOSTREL_MANIFEST_NAME ${target})
  set(gen ${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/app.manifest.in ${gen} @ONLY)
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest.rc.in
    "1 24 \"${gen}\"\n")
  configure_file(${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest.rc.in
    ${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest.rc COPYONLY)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest.rc)
endfunction()

# A deliverable program: vostrel_add_program(Name [ADMIN] [GUI] SOURCES ... LIBS ...)
function(vostrel_add_program name)
  cmake_parse_arguments(P "ADMIN;GUI;NOINSTALL" "" "SOURCES;LIBS" ${ARGN})
  if(P_GUI)
    add_executable(${name} WIN32 ${P_SOURCES})
    target_link_options(${name} PRIVATE -municode -mwindows)
  else()
    add_executable(${name} ${P_SOURCES})
    target_link_options(${name} PRIVATE -municode)
  endif()
  target_link_libraries(${name} PRIVATE ${P_LIBS})
  vostrel_warnings(${name})
  set(_manifest_options "")
  if(P_ADMIN)
    list(APPEND _manifest_options ADMIN)
  endif()
  if(P_GUI)
    list(APPEND _manifest_options COMCTL6)
  endif()
  vostrel_manifest(${name} ${_manifest_options})
  if(NOT P_NOINSTALL)
    install(TARGETS ${name} RUNTIME DESTINATION .)
    vostrel_sign(${name})
  endif()
endfunction()

# A deliverable shared library: vostrel_add_dll(Name SOURCES ... LIBS ...)
function(vostrel_add_dll name)
  cmake_parse_arguments(P "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} SHARED ${P_SOURCES})
  set_target_properties(${name} PROPERTIES PREFIX "" IMPORT_PREFIX "")
  target_link_libraries(${name} PRIVATE ${P_LIBS})
  vostrel_warnings(${name})
  install(TARGETS ${name} RUNTIME DESTINATION . LIBRARY DESTINATION .)
  vostrel_sign(${name})
endfunction()

# The GoogleTest program of one target, run by ctest under Wine.
#   vostrel_add_tests(name SOURCES ... LIBS ... [LOCKS lock...] [TIMEOUT s] [COMCTL6]
#                     [PART suffix filter [TIMEOUT s]]...)
# LOCKS names shared machine state the tests touch (a fixed registry key, the
# common data folder), so ctest never runs two such programs at once.
# TIMEOUT bounds the program's run (600 s unless given): at least twice what
# it takes on a machine loaded to four times its cores.
# A PART runs the tests its GoogleTest filter (test suites, "Suite.*:...")
# names as a ctest entry of its own, name_suffix, with a bound of its own
# (the program's unless given); the entry "name" runs all the others. So a
# long program gets room in every entry, and a new test lands somewhere. Set
# properties on every entry with vostrel_test_entries(name var).
function(vostrel_add_tests name)
  set(_parts)
  set(_args)
  set(_in_part FALSE)
  foreach(_arg ${ARGN})
    if(_arg STREQUAL "PART")
      set(_in_part TRUE)
      set(_field 0)
      continue()
    endif()
    if(_in_part)
      if(_field EQUAL 0)
        set(_suffix ${_arg})
        set(_part_timeout "")
        list(APPEND _parts ${_suffix})
        set(_part_next_timeout FALSE)
      elseif(_field EQUAL 1)
        set(_filter_${_suffix} ${_arg})
      elseif(_arg STREQUAL "TIMEOUT")
        set(_part_next_timeout TRUE)
      elseif(_part_next_timeout)
        set(_timeout_${_suffix} ${_arg})
        set(_part_next_timeout FALSE)
      else()
        message(FATAL_ERROR "vostrel_add_tests(${name}): unexpected ${_arg} in PART ${_suffix}")
      endif()
      math(EXPR _field "${_field} + 1")
    else()
      list(APPEND _args ${_arg})
    endif()
  endforeach()
  cmake_parse_arguments(T "COMCTL6" "TIMEOUT" "SOURCES;LIBS;LOCKS" ${_args})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} vostrel_testsupport GTest::gmock GTest::gtest_main)
  vostrel_warnings(${name})
  if(T_COMCTL6)
    vostrel_manifest(${name} COMCTL6)
  else()
    vostrel_manifest(${name})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  # Passed only on GoogleTest's own summary (tools/run-gtest.sh): a crash
  # must never pass for its exit code.
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR
    "/usr/bin/env;WINEPREFIX=${VOSTREL_WINEPREFIX};${PROJECT_SOURCE_DIR}/tools/run-gtest.sh")
  set(_entries ${name})
  set(_others "")
  foreach(_suffix ${_parts})
    list(APPEND _entries ${name}_${_suffix})
    string(APPEND _others ":${_filter_${_suffix}}")
    add_test(NAME ${name}_${_suffix}
             COMMAND ${name} --gtest_color=no --gtest_filter=${_filter_${_suffix}}
             WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
    if(_timeout_${_suffix})
      set_tests_properties(${name}_${_suffix} PROPERTIES TIMEOUT ${_timeout_${_suffix}})
    else()
      set_tests_properties(${name}_${_suffix} PROPERTIES TIMEOUT ${T_TIMEOUT})
    endif()
  endforeach()
  if(_others)
    string(SUBSTRING "${_others}" 1 -1 _others)
    add_test(NAME ${name} COMMAND ${name} --gtest_color=no --gtest_filter=-${_others}
             WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  else()
    add_test(NAME ${name} COMMAND ${name} --gtest_color=no
             WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  endif()
  set_property(GLOBAL PROPERTY VOSTREL_TEST_ENTRIES_${name} ${_entries})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
  if(T_LOCKS)
    set_tests_properties(${_entries} PROPERTIES RESOURCE_LOCK "${T_LOCKS}")
  endif()
endfunction()

# The ctest entries of a test program (its name, and name_suffix for each
# PART of vostrel_add_tests) in var.
function(vostrel_test_entries name var)
  get_property(_entries GLOBAL PROPERTY VOSTREL_TEST_ENTRIES_${name})
  if(NOT _entries)
    set(_entries ${name})
  endif()
  set(${var} ${_entries} PARENT_SCOPE)
endfunction()

# Signed test files (tools/make-signing-fixtures.sh) for a test program: made
# before the program starts, when what they are made from changed (a second
# run keeps them and only plants the root), into bin/signing-fixtures
# under the code-signing test authority whose root is planted in the prefix.
#   vostrel_signing_fixtures(test_target)
function(vostrel_signing_fixtures test)
  # if(TEST) sees only the current folder's tests: a second folder would add a
  # second set-up that remakes the files while the first folder's tests read them.
  get_property(_added GLOBAL PROPERTY VOSTREL_SIGNING_FIXTURES_ADDED)
  if(NOT _added)
    set_property(GLOBAL PROPERTY VOSTREL_SIGNING_FIXTURES_ADDED TRUE)
    add_test(NAME signing_fixtures
             COMMAND ${PROJECT_SOURCE_DIR}/tools/make-signing-fixtures.sh
                     ${CMAKE_BINARY_DIR}/bin ${VOSTREL_DEPS_DIR})
    set_tests_properties(signing_fixtures PROPERTIES FIXTURES_SETUP signing
      ENVIRONMENT "WINEPREFIX=${VOSTREL_WINEPREFIX}" RESOURCE_LOCK signing_fixtures TIMEOUT 600)
  endif()
  add_dependencies(${test} testsupport_plant_root testsupport_child)
  vostrel_test_entries(${test} _entries)
  set_tests_properties(${_entries} PROPERTIES FIXTURES_REQUIRED signing)
endfunction()

# Every deliverable is signed with the maker's code-signing certificate, so the
# system's own programs pass its maker checks in tests as on a PC. The build
# setting names the certificate (PEM, the signing certificate first, its
# issuers after it) and its key:
#   -DVOSTREL_MAKER_SIGNING_CERT=/path/cert.pem -DVOSTREL_MAKER_SIGNING_KEY=/path/key.pem
# A release build names the maker's own and pins it with
# -DVOSTREL_MAKER_CERT_SHA256. Left empty, the test maker certificate of the
# code-signing test authority (tools/codesign-authority.sh, kept in
# <build>/codesign-authority) signs; its root is not built in, it is pinned as
# the administrator's "maker:" PublisherPins entry that <build>/maker-pin.txt
# holds (tools/install.sh writes it into the prefix with the root planted).
set(VOSTREL_MAKER_SIGNING_CERT "" CACHE FILEPATH "Maker's code-signing certificate (PEM) for the deliverables")
set(VOSTREL_MAKER_SIGNING_KEY "" CACHE FILEPATH "Private key (PEM) of VOSTREL_MAKER_SIGNING_CERT")
if(VOSTREL_MAKER_SIGNING_CERT OR VOSTREL_MAKER_SIGNING_KEY)
  if(NOT EXISTS "${VOSTREL_MAKER_SIGNING_CERT}" OR NOT EXISTS "${VOSTREL_MAKER_SIGNING_KEY}")
    message(FATAL_ERROR "VOSTREL_MAKER_SIGNING_CERT and VOSTREL_MAKER_SIGNING_KEY must both name existing PEM files")
  endif()
  set(VOSTREL_SIGNING_CERT_FILE "${VOSTREL_MAKER_SIGNING_CERT}")
  set(VOSTREL_SIGNING_KEY_FILE "${VOSTREL_MAKER_SIGNING_KEY}")
  file(REMOVE ${CMAKE_BINARY_DIR}/maker-pin.txt)
else()
  set(_authority ${CMAKE_BINARY_DIR}/codesign-authority)
  execute_process(COMMAND ${PROJECT_SOURCE_DIR}/tools/codesign-authority.sh ${_authority}
                  RESULT_VARIABLE _made)
  if(NOT _made EQUAL 0)
    message(FATAL_ERROR "tools/codesign-authority.sh could not make the test maker certificate")
  endif()
  set(VOSTREL_SIGNING_CERT_FILE ${_authority}/kelmar.pem)
  set(VOSTREL_SIGNING_KEY_FILE ${_authority}/kelmar.key)
  execute_process(COMMAND openssl x509 -in ${_authority}/root.pem -noout -fingerprint -sha256
                  OUTPUT_VARIABLE _fingerprint OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REGEX REPLACE "^.*=" "" _fingerprint "${_fingerprint}")
  string(REPLACE ":" "" _fingerprint "${_fingerprint}")
  file(WRITE ${CMAKE_BINARY_DIR}/maker-pin.txt "maker:${_fingerprint}\n")
endif()

# Signs the target's file after every link (tools/sign-deliverable.sh).
function(vostrel_sign target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${PROJECT_SOURCE_DIR}/tools/sign-deliverable.sh ${VOSTREL_SIGNING_CERT_FILE}
            ${VOSTREL_SIGNING_KEY_FILE} $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()
