# Build helpers shared by every component folder.

set(OPL_WARNINGS -Wall -Wextra -Wpedantic -Wformat=2 -Wno-format-nonliteral)
# g++ 12 reports impossible overlaps inside std::string's inlined copies at -O3.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND OPL_WARNINGS -Wno-restrict)
endif()
if(OPL_WERROR)
  list(APPEND OPL_WARNINGS -Werror)
endif()

# Sanitizer builds compile at -Og (after the build type's -O2, so it wins): -O1 without, among
# others, its dead-store elimination, scalar replacement and points-to analysis, which can drop
# or merge the loads and stores that the instrumentation checks, so no check is lost.
# An ASan+UBSan file compiles in about 60% of its time at -O1 (a TSan file in about 85%), and the
# tests run about as fast. Their reports need only file and line, so the debug information is
# the line tables (-g1, again after the build type's -g): a test file compiles in about three
# quarters of the time, a library file in about two thirds.
if(OPL_SANITIZE)
  string(REPLACE ";" "," _opl_san "${OPL_SANITIZE}")
  add_compile_options(-fsanitize=${_opl_san} -fno-omit-frame-pointer -fno-sanitize-recover=all -g1 -Og)
  add_link_options(-fsanitize=${_opl_san})
endif()

# Test executables that run threads of their own opt in with THREADS (see opl_add_gtest): the
# ThreadSanitizer build builds only `threaded_tests` and runs only the tests labelled "threads".
add_custom_target(threaded_tests)
# Everything that CTest runs, with what the tests run in turn (each test executable depends on
# the programs and libraries it starts or loads): the ASan+UBSan build builds only this, and
# benchmarks, demos and fuzz targets stay out. A test added with add_test joins it by hand.
add_custom_target(all_tests)

# opl_add_library(<name> SOURCES <files...> [DEPS <targets...>] [BASE])
# A static library of one component. BASE marks a part of the base library:
# it becomes part of the aggregate target `opl`.
function(opl_add_library name)
  cmake_parse_arguments(ARG "BASE" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${OPL_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} Threads::Threads)
  if(ARG_BASE)
    set_property(GLOBAL APPEND PROPERTY OPL_BASE_COMPONENTS ${name})
  endif()
endfunction()

# A shared library we ship is a guest in its host's process. opl_guest_library(<target>) binds
# the library's references to names it defines itself to those definitions when it is linked
# (-Bsymbolic): neither a namesake that the host exports (a program linked with -rdynamic) nor
# a second copy of the library earlier in the process takes the place of its own code or data.
# What it exports stays as its visibility and version script say. The target joins
# `guest_libraries`, whose property OPL_GUEST_FILES holds a row {target, file} for each, which
# the test of their relocations reads (tools/guest-libraries/tests).
add_custom_target(guest_libraries)
function(opl_guest_library target)
  target_link_options(${target} PRIVATE "LINKER:-Bsymbolic")
  set_property(TARGET guest_libraries APPEND PROPERTY OPL_GUEST_FILES
    "    {\"${target}\", \"$<TARGET_FILE:${target}>\"}")
  add_dependencies(guest_libraries ${target})
endfunction()

# Every shared or module library of the build outside the tests' folders (tests/, testing/)
# joins OPL_LIBRARY_TARGETS of `guest_libraries` once the whole tree is read, guest or not: the
# test of the guests finds a library added without opl_guest_library there.
function(_opl_list_libraries dir)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${dir})
  if(NOT folder MATCHES "(^|/)(tests|testing)(/|$)")
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
        set_property(TARGET guest_libraries APPEND PROPERTY OPL_LIBRARY_TARGETS "    \"${target}\"")
      endif()
    endforeach()
  endif()
  get_property(folders DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS folders)
    _opl_list_libraries(${sub})
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL _opl_list_libraries ${PROJECT_SOURCE_DIR})

# opl_add_executable(<name> SOURCES <files...> [LIBS <targets...>] [EXCLUDE_FROM_ALL])
# A program of one component (a deliverable, a tool, a benchmark, a test's helper program).
function(opl_add_executable name)
  cmake_parse_arguments(ARG "EXCLUDE_FROM_ALL" "" "SOURCES;LIBS" ${ARGN})
  set(exclude "")
  if(ARG_EXCLUDE_FROM_ALL)
    set(exclude EXCLUDE_FROM_ALL)
  endif()
  add_executable(${name} ${exclude} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${OPL_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} Threads::Threads)
endfunction()

# opl_add_test_library(<name> [SOURCES <files...>] [DEPS <targets...>])
# Support shared by the tests (and benchmarks) of several folders, in a `testing/` folder.
# Header-only without SOURCES; built only as a dependency of the tests that link it.
function(opl_add_test_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(ARG_SOURCES)
    add_library(${name} STATIC EXCLUDE_FROM_ALL ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_compile_options(${name} PRIVATE ${OPL_WARNINGS})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} GTest::gtest Threads::Threads)
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS} GTest::gtest Threads::Threads)
  endif()
endfunction()

# In the sanitizer builds <gtest/gtest.h>, which every test file includes, is compiled once into
# a precompiled header that each test executable of opl_add_gtest reuses: reading it is most of
# the time of a small test file there. GCC takes a precompiled header only into a compile with
# the same -fPIE and the same predefined macros, so its holder is an executable too, and the
# holder and the tests compile with -pthread (it defines _REENTRANT, which the GLib and GTK flags
# of some tests bring anyway and which glibc no longer needs); a compile that cannot take it
# says so (-Winvalid-pch). Not in the release build: GCC 12 keeps no "#pragma GCC diagnostic" in
# a precompiled header, and libstdc++'s own suppressions of its -O3 warnings would be lost.
# ccache caches a compile with a precompiled header only when told to hash the header's file in
# place of the macros it defines (pch_defines) and to leave __DATE__ and __TIME__ alone
# (time_macros, which no test uses); with ccache as the launcher the tests compile so.
# Called once, after GoogleTest is found.
function(opl_add_gtest_pch)
  if(NOT OPL_SANITIZE)
    return()
  endif()
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/opl_gtest_pch.cpp CONTENT "int main() { return 0; }\n")
  add_executable(opl_gtest_pch EXCLUDE_FROM_ALL ${CMAKE_BINARY_DIR}/opl_gtest_pch.cpp)
  target_compile_options(opl_gtest_pch PRIVATE ${OPL_WARNINGS} -pthread)
  target_link_libraries(opl_gtest_pch PRIVATE GTest::gtest Threads::Threads)
  target_precompile_headers(opl_gtest_pch PRIVATE <gtest/gtest.h>)
  # The sloppiness is read from ccache's configuration here: a later change there reaches the
  # test compiles at the next configure.
  set(first "")
  if(CMAKE_CXX_COMPILER_LAUNCHER)
    list(GET CMAKE_CXX_COMPILER_LAUNCHER 0 first)
  endif()
  if(first MATCHES "(^|/)ccache$")
    execute_process(COMMAND ${first} --get-config sloppiness OUTPUT_VARIABLE sloppiness
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    string(REGEX REPLACE "[ ,]+" ";" sloppiness "${sloppiness};pch_defines;time_macros")
    list(REMOVE_ITEM sloppiness "")
    list(REMOVE_DUPLICATES sloppiness)
    list(JOIN sloppiness "," sloppiness)
    set_target_properties(opl_gtest_pch PROPERTIES
      CXX_COMPILER_LAUNCHER "env;CCACHE_SLOPPINESS=${sloppiness};${CMAKE_CXX_COMPILER_LAUNCHER}")
  endif()
endfunction()

# opl_add_gtest(<name> SOURCES <files...> [LIBS <targets...>] [TIMEOUT <s>] [THREADS])
# One GoogleTest executable, registered with CTest as one test. THREADS: the tests run threads
# (of the code under test or their own), so they also run in the ThreadSanitizer build.
function(opl_add_gtest name)
  cmake_parse_arguments(ARG "THREADS" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${OPL_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  if(TARGET opl_gtest_pch)
    target_compile_options(${name} PRIVATE -pthread)
    target_precompile_headers(${name} REUSE_FROM opl_gtest_pch)
    get_target_property(launcher opl_gtest_pch CXX_COMPILER_LAUNCHER)
    if(launcher)
      set_target_properties(${name} PROPERTIES CXX_COMPILER_LAUNCHER "${launcher}")
    endif()
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 900)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT}
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  add_dependencies(all_tests ${name})
  if(ARG_THREADS)
    set_tests_properties(${name} PROPERTIES LABELS threads)
    add_dependencies(threaded_tests ${name})
  endif()
endfunction()

# Adds <dir>/tests (relative to the project) after its component <dir>, unless the component
# added it itself. The tests see the component's variables, as if the component had added them.
function(_opl_add_folder_tests _opl_folder)
  set(_opl_source ${PROJECT_SOURCE_DIR}/${_opl_folder})
  get_property(_opl_added DIRECTORY ${_opl_source} PROPERTY SUBDIRECTORIES)
  if(NOT EXISTS ${_opl_source}/tests/CMakeLists.txt OR ${_opl_source}/tests IN_LIST _opl_added)
    return()
  endif()
  get_property(_opl_names DIRECTORY ${_opl_source} PROPERTY VARIABLES)
  foreach(_opl_name IN LISTS _opl_names)
    if(NOT _opl_name MATCHES "^(_opl_|CMAKE_CURRENT_|CMAKE_PARENT_LIST_FILE$|ARG)")
      get_directory_property(_opl_value DIRECTORY ${_opl_source} DEFINITION ${_opl_name})
      set(${_opl_name} "${_opl_value}")
    endif()
  endforeach()
  add_subdirectory(${_opl_source}/tests ${CMAKE_BINARY_DIR}/${_opl_folder}/tests)
endfunction()

# Adds every folder below the given top folders that holds a CMakeLists.txt, then its tests/
# folder, except test folders and fixture data.
function(opl_add_component_folders)
  foreach(top IN LISTS ARGN)
    if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${top})
      continue()
    endif()
    file(GLOB_RECURSE lists CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}
         ${PROJECT_SOURCE_DIR}/${top}/CMakeLists.txt ${PROJECT_SOURCE_DIR}/${top}/*/CMakeLists.txt)
    list(SORT lists)
    foreach(file IN LISTS lists)
      get_filename_component(dir ${file} DIRECTORY)
      if(dir MATCHES "(^|/)(tests|data)(/|$)")
        continue()
      endif()
      add_subdirectory(${dir})
      _opl_add_folder_tests(${dir})
    endforeach()
  endforeach()
endfunction()

# `opl`: the whole base library, for deliverables that carry all of it.
function(opl_finish_base_library)
  get_property(parts GLOBAL PROPERTY OPL_BASE_COMPONENTS)
  add_library(opl INTERFACE)
  target_link_libraries(opl INTERFACE ${parts})
endfunction()

# Fuzz targets build only in the clang fuzz build (-DOPL_FUZZ=ON, see ./run).
# Each target lives in its own folder fuzz/<name>/ and calls
#   opl_add_fuzzer(<name> SOURCES <files...> LIBS <targets...>)
option(OPL_FUZZ "Build the libFuzzer targets (clang only)" OFF)
if(OPL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "OPL_FUZZ needs clang")
  endif()
  # Line tables only, as in the sanitizer builds: a finding's report needs file and line.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -g1 -O1)
  add_link_options(-fsanitize=address,undefined)
  add_custom_target(fuzz_all)
endif()

function(opl_add_fuzzer name)
  if(NOT OPL_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(fuzz_all ${name})
  set_property(GLOBAL APPEND PROPERTY OPL_FUZZERS ${name})
endfunction()
