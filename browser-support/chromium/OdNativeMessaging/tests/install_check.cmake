# Installs the browser-bridge component into a scratch DESTDIR and checks what landed there:
#   cmake -DBUILD_DIR=... -DSCRATCH=... -DPREFIX=... -DMANIFEST_DIR=... -DHOST_NAME=... -P install_check.cmake
file(REMOVE_RECURSE ${SCRATCH})
set(ENV{DESTDIR} ${SCRATCH})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --component browser-bridge
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "install failed:\n${output}")
endif()

foreach(file bin/OdNativeMessaging lib/libOdMozillaNativeLib.so.1.0.0 lib/libOdMozillaNativeLib.so.1)
  if(NOT EXISTS ${SCRATCH}${PREFIX}/${file})
    message(FATAL_ERROR "not installed: ${PREFIX}/${file}")
  endif()
endforeach()

set(manifest ${SCRATCH}${MANIFEST_DIR}/${HOST_NAME}.json)
if(NOT EXISTS ${manifest})
  message(FATAL_ERROR "no host manifest at ${MANIFEST_DIR}/${HOST_NAME}.json")
endif()
file(READ ${manifest} text)
string(JSON name GET "${text}" name)
string(JSON path GET "${text}" path)
string(JSON type GET "${text}" type)
string(JSON origins TYPE "${text}" allowed_origins)
string(JSON description GET "${text}" description)
if(NOT name STREQUAL HOST_NAME OR NOT path STREQUAL "${PREFIX}/bin/OdNativeMessaging" OR NOT type STREQUAL "stdio"
   OR NOT origins STREQUAL "ARRAY" OR description STREQUAL "")
  message(FATAL_ERROR "unexpected host manifest:\n${text}")
endif()
file(REMOVE_RECURSE ${SCRATCH})
message(STATUS "installed program, library and host manifest (${HOST_NAME}, ${path})")
