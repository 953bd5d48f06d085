# Configures the project into a scratch folder with one prefix, then the same folder again with
# another: the options app's path built in, and the one its install rules compare with, are the
# app's place under the second prefix.
#   cmake -DSOURCE_DIR=... -DSCRATCH=... -DGENERATOR=... -DCC=... -DCXX=... -P reconfigured_prefix_check.cmake
file(REMOVE_RECURSE ${SCRATCH})
foreach(prefix ${SCRATCH}/first ${SCRATCH}/second)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${SCRATCH}/build -G ${GENERATOR}
                          -DCMAKE_C_COMPILER=${CC} -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_INSTALL_PREFIX=${prefix}
                  RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "configure with the prefix ${prefix}: status ${result}\n${output}")
  endif()
endforeach()

set(app ${SCRATCH}/second/bin/OlvaneOption)
file(GLOB_RECURSE flags ${SCRATCH}/build/build.ninja ${SCRATCH}/build/platform/services/CMakeFiles/platform_services.dir/flags.make)
set(built FALSE)
foreach(file IN LISTS flags)
  file(STRINGS ${file} lines REGEX "OD_OPTIONS_APP_DEFAULT=")
  foreach(line IN LISTS lines)
    string(FIND "${line}" "OD_OPTIONS_APP_DEFAULT=\\\"${app}\\\"" found)
    if(found GREATER -1)
      set(built TRUE)
    endif()
  endforeach()
endforeach()
file(READ ${SCRATCH}/build/ui/mac/DriveOptions/app/cmake_install.cmake rules)
string(FIND "${rules}" "[==[${app}]==]" compared)
file(REMOVE_RECURSE ${SCRATCH})
if(NOT built OR compared EQUAL -1)
  message(FATAL_ERROR "after the second configure the app is not ${app} (built in: ${built}, in the install rule: ${compared})")
endif()
message(STATUS "the options app follows the prefix")
