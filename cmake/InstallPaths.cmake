# Helpers for the code of install rules, which runs in cmake_install.cmake when the prefix is
# known: `cmake --install <build> --prefix P` chooses it only then.
include_guard(GLOBAL)

# Sets <out> to the absolute path at which this install puts <name> in the destination <dir>
# (absolute, or relative to the prefix, as install() takes a destination), without DESTDIR. A
# relative prefix is taken from the folder the install runs in, as file(INSTALL) takes it.
function(opl_installed_path out dir name)
  set(path "${dir}/${name}")
  if(NOT IS_ABSOLUTE "${dir}")
    set(path "${CMAKE_INSTALL_PREFIX}/${path}")
  endif()
  cmake_path(ABSOLUTE_PATH path BASE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
  string(REGEX REPLACE "//+" "/" path "${path}")
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

# Warns when <what>, which starts <role> at the path <built> that the build fixed, is installed
# to a prefix that puts <role> elsewhere (<name> in the destination <dir>); <remedy> says what to
# do about it.
function(opl_warn_installed_elsewhere what role built dir name remedy)
  opl_installed_path(here "${dir}" "${name}")
  string(REGEX REPLACE "//+" "/" built "${built}")
  if(NOT here STREQUAL built)
    message(WARNING "${what} starts ${role} at ${built}, not at ${here}, where an install to this "
            "prefix puts it. ${remedy}")
  endif()
endfunction()

# At configure time: an install rule of <component> that runs opl_warn_installed_elsewhere with
# the other arguments.
function(opl_install_warn_elsewhere component what role built dir name remedy)
  install(CODE "include([==[${PROJECT_SOURCE_DIR}/cmake/InstallPaths.cmake]==])
opl_warn_installed_elsewhere([==[${what}]==] [==[${role}]==] [==[${built}]==] [==[${dir}]==] [==[${name}]==]
  [==[${remedy}]==])" COMPONENT ${component})
endfunction()
