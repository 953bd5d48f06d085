# The check of an install rule made by opl_install_warn_elsewhere (InstallPaths.cmake): installs
# <COMPONENT> of a build into scratch DESTDIRs, once with the prefix that puts <NAME> in <DIR> at
# the path <BUILT> that <WHAT> starts (when there is one), once with another prefix. Only the other one warns, and
# the warning names both paths.
#   cmake -DBUILD_DIR=... -DSCRATCH=... -DCOMPONENT=... -DWHAT=... -DBUILT=... -DDIR=... -DNAME=...
#         -P InstallPathsCheck.cmake
file(REMOVE_RECURSE ${SCRATCH})

function(check_install prefix warned)
  set(ENV{DESTDIR} ${SCRATCH}/stage)
  execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --component ${COMPONENT} --prefix ${prefix}
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  string(REGEX REPLACE "[ \n]+" " " text "${output}")
  string(FIND "${text}" "${WHAT} starts " found)
  set(got FALSE)
  if(found GREATER -1)
    set(got TRUE)
  endif()
  if(NOT result EQUAL 0 OR NOT got STREQUAL warned)
    message(FATAL_ERROR "--prefix ${prefix}: status ${result}, warning expected: ${warned}\n${output}")
  endif()
  if(warned AND NOT text MATCHES " at ${BUILT}, not at ${prefix}/${DIR}/${NAME}, where an install to this prefix")
    message(FATAL_ERROR "--prefix ${prefix}: the warning does not name both paths\n${output}")
  endif()
endfunction()

string(LENGTH "/${DIR}/${NAME}" tail)
string(LENGTH "${BUILT}" length)
math(EXPR length "${length} - ${tail}")
if(length GREATER 0)
  string(SUBSTRING "${BUILT}" 0 ${length} prefix)
endif()
# A setting that no prefix matches (set to another name) can only be checked against another one.
if("${prefix}/${DIR}/${NAME}" STREQUAL BUILT)
  check_install(${prefix} FALSE)
endif()
check_install(${SCRATCH}/elsewhere TRUE)
file(REMOVE_RECURSE ${SCRATCH})
message(STATUS "only the install to another prefix warned")
