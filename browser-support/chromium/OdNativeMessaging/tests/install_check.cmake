# Installs the browser-bridge component of a build into scratch DESTDIRs, with the configured prefix
# and with prefixes given at install time, and checks what landed there:
#   cmake -DBUILD_DIR=... -DSCRATCH=... -DPREFIX=... -DBINDIR=... -DLIBDIR=... -DMANIFEST_DIR=...
#         -DHOST_NAME=... -DPYTHON=... -P install_check.cmake
file(REMOVE_RECURSE ${SCRATCH})

# Installs into <SCRATCH>/<case>/stage, with "--prefix <prefix>" when one is given, from the
# folder <SCRATCH>/<case>/work. Sets <out_prefix> to the absolute prefix the install used.
function(install_bridge case prefix out_prefix out_result out_output)
  set(work ${SCRATCH}/${case}/work)
  file(MAKE_DIRECTORY ${work})
  set(ENV{DESTDIR} ${SCRATCH}/${case}/stage)
  set(args --install ${BUILD_DIR} --component browser-bridge)
  if(prefix STREQUAL "")
    set(prefix ${PREFIX})
  else()
    list(APPEND args --prefix ${prefix})
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} ${args} WORKING_DIRECTORY ${work}
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  cmake_path(ABSOLUTE_PATH prefix BASE_DIRECTORY ${work})
  set(${out_prefix} ${prefix} PARENT_SCOPE)
  set(${out_result} ${result} PARENT_SCOPE)
  set(${out_output} "${output}" PARENT_SCOPE)
endfunction()

# The bridge and nothing else is installed, and the manifest names the installed program.
function(check_installed case prefix)
  install_bridge(${case} "${prefix}" prefix result output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${case}: install failed:\n${output}")
  endif()
  set(stage $ENV{DESTDIR})
  set(program ${prefix}/${BINDIR}/OdNativeMessaging)
  set(manifest ${MANIFEST_DIR}/${HOST_NAME}.json)
  set(expected ${program} ${prefix}/${LIBDIR}/libOdMozillaNativeLib.so ${prefix}/${LIBDIR}/libOdMozillaNativeLib.so.1
               ${prefix}/${LIBDIR}/libOdMozillaNativeLib.so.1.0.0 ${manifest})
  # The install's list of what it wrote (what an uninstall removes) names the same files.
  file(STRINGS ${BUILD_DIR}/install_manifest_browser-bridge.txt listed ENCODING UTF-8)
  list(SORT listed)
  list(SORT expected)
  if(NOT listed STREQUAL expected)
    message(FATAL_ERROR "${case}: the install lists\n  ${listed}\nin place of\n  ${expected}")
  endif()
  list(TRANSFORM expected PREPEND ${stage})
  list(SORT expected)
  file(GLOB_RECURSE installed LIST_DIRECTORIES false ${stage}/*)
  list(SORT installed)
  if(NOT installed STREQUAL expected)
    message(FATAL_ERROR "${case}: installed\n  ${installed}\nin place of\n  ${expected}")
  endif()

  # Python's parser is strict JSON: UTF-8, and no raw control character inside a string.
  execute_process(COMMAND ${PYTHON} -c [=[
import json, sys
m = json.load(open(sys.argv[1], encoding="utf-8"))
assert isinstance(m["allowed_origins"], list) and m["description"], m
print(m["name"], m["type"], m["path"], sep="\n", end="")
]=] ${stage}${manifest} RESULT_VARIABLE result OUTPUT_VARIABLE fields ERROR_VARIABLE error)
  if(NOT result EQUAL 0)
    file(READ ${stage}${manifest} text)
    message(FATAL_ERROR "${case}: the host manifest is not as expected (${error}):\n${text}")
  endif()
  string(REPLACE "\n" ";" fields "${fields}")
  if(NOT fields STREQUAL "${HOST_NAME};stdio;${program}")
    message(FATAL_ERROR "${case}: the host manifest gives (name, type, path) ${fields}, not ${program}")
  endif()
  if(NOT EXISTS ${stage}${program})
    message(FATAL_ERROR "${case}: the manifest names ${program}, which was not installed")
  endif()
endfunction()

string(ASCII 9 tab)
string(ASCII 255 not_utf8)
check_installed(configured "")
check_installed(given ${SCRATCH}/given/opt/od)
check_installed(relative rel/od)
check_installed(quoted "${SCRATCH}/quoted/a \"b\" ${tab}Größe")

# Two installs to two prefixes, one right after the other, into one manifest folder: the
# manifest names the program of the second.
install_bridge(twice ${SCRATCH}/twice/first prefix result output)
install_bridge(twice ${SCRATCH}/twice/other prefix result output)
set(manifest $ENV{DESTDIR}${MANIFEST_DIR}/${HOST_NAME}.json)
file(READ ${manifest} text)
string(JSON named ERROR_VARIABLE error GET "${text}" path)
if(NOT result EQUAL 0 OR NOT named STREQUAL "${prefix}/${BINDIR}/OdNativeMessaging")
  message(FATAL_ERROR "twice: the second install gave ${result} and left a manifest naming "
                      "'${named}':\n${output}")
endif()

# A path that JSON cannot hold fails the install, with the reason.
install_bridge(not-utf8 ${SCRATCH}/not-utf8/${not_utf8} prefix result output)
if(result EQUAL 0 OR NOT output MATCHES "is not UTF-8")
  message(FATAL_ERROR "not-utf8: install gave ${result}:\n${output}")
endif()

file(REMOVE_RECURSE ${SCRATCH})
message(STATUS "installed the bridge and its host manifest for each prefix")
