# Generation of remote-interface headers from package descriptions (see ipcdesc.py).
#
# ipcgen_add_package(<target> DESCRIPTION <file> INCLUDE_DIR <dir> [SOURCES <files>] [DEPS <targets>])
#   Generates the package's headers into <build>/generated/<dir>, where they are included as
#   "<dir>/<package>_<x>.h", and makes <target>: a static library that compiles each header on
#   its own (so every header includes what it uses) together with SOURCES, and that gives its
#   users the include root and DEPS. The global properties OPL_IPCGEN_PACKAGES and
#   OPL_IPCGEN_OUT_DIRS list the targets and header directories of the packages made so far.
include_guard(GLOBAL)

find_package(Python3 REQUIRED COMPONENTS Interpreter)

# Cached, since the guard skips this file in every later directory scope.
set(OPL_IPCGEN_PYTHON ${Python3_EXECUTABLE} CACHE INTERNAL "")
set(OPL_IPCGEN_DIR ${CMAKE_CURRENT_LIST_DIR} CACHE INTERNAL "")
set(OPL_IPCGEN_INCLUDE_ROOT ${CMAKE_BINARY_DIR}/generated CACHE INTERNAL "")
set(OPL_IPCGEN_SCRIPTS ${OPL_IPCGEN_DIR}/ipcgen.py ${OPL_IPCGEN_DIR}/ipcdesc.py ${OPL_IPCGEN_DIR}/cppemit.py
    ${OPL_IPCGEN_DIR}/ipcinclude.py ${OPL_IPCGEN_DIR}/layout.py CACHE INTERNAL "")

function(ipcgen_add_package target)
  cmake_parse_arguments(ARG "" "DESCRIPTION;INCLUDE_DIR" "SOURCES;DEPS" ${ARGN})
  get_filename_component(description ${ARG_DESCRIPTION} ABSOLUTE)

  # The description and the files it includes.
  execute_process(COMMAND ${OPL_IPCGEN_PYTHON} ${OPL_IPCGEN_DIR}/ipcgen.py --sources ${description}
                  OUTPUT_VARIABLE sources ERROR_VARIABLE error RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${error}")
  endif()
  string(STRIP "${sources}" sources)
  string(REPLACE "\n" ";" sources "${sources}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${sources} ${OPL_IPCGEN_SCRIPTS})

  execute_process(COMMAND ${OPL_IPCGEN_PYTHON} ${OPL_IPCGEN_DIR}/ipcgen.py --list ${description}
                  OUTPUT_VARIABLE names ERROR_VARIABLE error RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${error}")
  endif()
  string(STRIP "${names}" names)
  string(REPLACE "\n" ";" names "${names}")

  set(out_dir ${OPL_IPCGEN_INCLUDE_ROOT}/${ARG_INCLUDE_DIR})
  set(headers "")
  set(checks "")
  foreach(name IN LISTS names)
    list(APPEND headers ${out_dir}/${name})
    string(REPLACE ".h" "_check.cpp" check ${name})
    file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${check}
         CONTENT "#include \"${ARG_INCLUDE_DIR}/${name}\"\n")
    list(APPEND checks ${CMAKE_CURRENT_BINARY_DIR}/${check})
  endforeach()

  add_custom_command(
    OUTPUT ${headers}
    COMMAND ${OPL_IPCGEN_PYTHON} ${OPL_IPCGEN_DIR}/ipcgen.py --out ${out_dir} --include-dir ${ARG_INCLUDE_DIR}
            ${description}
    DEPENDS ${sources} ${OPL_IPCGEN_SCRIPTS}
    COMMENT "Generating the headers of ${ARG_INCLUDE_DIR}"
    VERBATIM)

  # Every package made so far, for the generator's own checks of its output.
  set_property(GLOBAL APPEND PROPERTY OPL_IPCGEN_PACKAGES ${target})
  set_property(GLOBAL APPEND PROPERTY OPL_IPCGEN_OUT_DIRS ${out_dir})

  add_library(${target} STATIC ${ARG_SOURCES} ${checks} ${headers})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR} ${OPL_IPCGEN_INCLUDE_ROOT})
  target_compile_options(${target} PRIVATE ${OPL_WARNINGS})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} Threads::Threads)
endfunction()
