include(${CMAKE_CURRENT_LIST_DIR}/../../../cmake/InstallPaths.cmake)

# Run by the install rule of the host (cmake_install.cmake), after the program is installed: writes
# the host manifest with the absolute path of the program where this install put it, so that the
# prefix may be chosen at install time (`cmake --install <build> --prefix P`). DESTDIR only stages
# the files: the manifest names the final path, without it.
#
#   odnm_install_host_manifest(<template> <staging folder> <manifest folder> <manifest name> <bindir>)
#
# <template> is the manifest with "@ODNM_HOST_PATH_JSON@" in place of the program's path;
# <manifest folder> and <bindir> (CMAKE_INSTALL_BINDIR) are absolute or relative to the prefix,
# as install() takes a destination.
function(odnm_install_host_manifest template staging manifest_dir manifest_name bindir)
  opl_installed_path(path "${bindir}" OdNativeMessaging)
  if(NOT IS_ABSOLUTE "${manifest_dir}")
    set(manifest_dir "${CMAKE_INSTALL_PREFIX}/${manifest_dir}")
  endif()
  if(NOT EXISTS "$ENV{DESTDIR}${path}")
    message(FATAL_ERROR "The host manifest would name ${path}, but the program was not installed there")
  endif()

  # JSON text is UTF-8 (RFC 8259): a path that is not cannot be named in the manifest.
  foreach(byte 1 127 128 143 144 159 160 191 194 223 224 225 236 237 238 239 240 241 243 244)
    string(ASCII ${byte} b${byte})
  endforeach()
  set(cont "[${b128}-${b191}]")
  set(utf8 "^([${b1}-${b127}]|[${b194}-${b223}]${cont}|${b224}[${b160}-${b191}]${cont}")
  string(APPEND utf8 "|[${b225}-${b236}${b238}${b239}]${cont}${cont}|${b237}[${b128}-${b159}]${cont}")
  string(APPEND utf8 "|${b240}[${b144}-${b191}]${cont}${cont}|[${b241}-${b243}]${cont}${cont}${cont}")
  string(APPEND utf8 "|${b244}[${b128}-${b143}]${cont}${cont})*$")
  if(NOT path MATCHES "${utf8}")
    message(FATAL_ERROR "The host manifest cannot name ${path}: the path is not UTF-8")
  endif()

  # The path as a JSON string's contents: backslash and quote escaped, control characters as \u00XX.
  string(REPLACE "\\" "\\\\" json "${path}")
  string(REPLACE "\"" "\\\"" json "${json}")
  set(hex 0123456789abcdef)
  foreach(code RANGE 1 31)
    string(ASCII ${code} char)
    math(EXPR high "${code} / 16")
    math(EXPR low "${code} % 16")
    string(SUBSTRING ${hex} ${high} 1 high)
    string(SUBSTRING ${hex} ${low} 1 low)
    string(REPLACE "${char}" "\\u00${high}${low}" json "${json}")
  endforeach()

  file(READ "${template}" text)
  string(REPLACE "@ODNM_HOST_PATH_JSON@" "${json}" text "${text}")
  string(JSON written ERROR_VARIABLE error GET "${text}" path)
  if(error OR NOT written STREQUAL path)
    message(FATAL_ERROR "The host manifest for ${path} did not come out as JSON that names it:\n${text}")
  endif()

  # One staged file per destination, so that installs into different places do not share one.
  string(MD5 key "$ENV{DESTDIR}\n${manifest_dir}\n${path}")
  set(staged "${staging}/host-manifest-${key}.json")
  file(WRITE "${staged}" "${text}")
  # file(INSTALL) takes a destination whose time lies within a second of the source's as up to
  # date, without reading it: a manifest that another install (another prefix) wrote just before
  # would stay. One whose text is not this one's goes first, so that this install writes its own.
  set(installed "$ENV{DESTDIR}${manifest_dir}/${manifest_name}")
  if(EXISTS "${installed}" AND NOT IS_DIRECTORY "${installed}")
    # Compared by hash: whatever stands there is read as a stream, byte for byte.
    file(SHA256 "${installed}" old_hash)
    file(SHA256 "${staged}" new_hash)
    if(NOT old_hash STREQUAL new_hash)
      file(REMOVE "${installed}")
    endif()
  endif()
  file(INSTALL DESTINATION "${manifest_dir}" TYPE FILE RENAME "${manifest_name}" FILES "${staged}")
  file(REMOVE "${staged}")
  # file(INSTALL) lists what it wrote in this scope; the install's list of files is the caller's.
  set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
endfunction()
