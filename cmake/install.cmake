# Beside the programs and the library: the CMake package, so that a consumer
# writes find_package(vexdrift) and links vexdrift::tool, the pkg-config file
# for everyone else, and the manual pages.
#
# Components: "programs" (bin/, the manual pages), "development" (the
# library, its header and both package files) and "python" (the Python
# package, when built); the Debian package makes one binary package of each.
include(CMakePackageConfigHelpers)

set(vexdrift_programs vexdrift vexdrift2 vexdrift-inspect)

foreach(dir LIBDIR INCLUDEDIR)
  # The package files locate the tree from their own place, which needs both
  # directories inside the prefix.
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    message(FATAL_ERROR "CMAKE_INSTALL_${dir} must be relative to the install prefix, not ${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()

set(vexdrift_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/vexdrift)
install(EXPORT vexdrift-targets NAMESPACE vexdrift:: FILE vexdrift-targets.cmake
  DESTINATION ${vexdrift_package_dir} COMPONENT development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/vexdrift-config.cmake.in
  ${CMAKE_BINARY_DIR}/package/vexdrift-config.cmake
  INSTALL_DESTINATION ${vexdrift_package_dir})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/vexdrift-config-version.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/package/vexdrift-config.cmake
              ${CMAKE_BINARY_DIR}/package/vexdrift-config-version.cmake
  DESTINATION ${vexdrift_package_dir} COMPONENT development)

# The .pc file names its prefix relative to its own directory, so the tree
# still works after `cmake --install --prefix`, under DESTDIR or unpacked.
file(RELATIVE_PATH pc_prefix_from_pcfiledir /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" pc_prefix_from_pcfiledir "${pc_prefix_from_pcfiledir}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/vexdrift.pc.in ${CMAKE_BINARY_DIR}/package/vexdrift.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/package/vexdrift.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

# Manual pages go out compressed as Debian wants them: gzip -9n, no name or
# time stamp inside, so the same page always gives the same bytes.
find_program(GZIP_PROGRAM gzip REQUIRED)
function(vexdrift_gzip source output)
  get_filename_component(plain ${output} NAME_WLE)
  get_filename_component(dir ${output} DIRECTORY)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${dir}/${plain}
    COMMAND ${GZIP_PROGRAM} -9nf ${dir}/${plain}
    DEPENDS ${source} VERBATIM)
endfunction()

set(manual_pages)
# Each page's source is named after its program, so that
# `man ./docs/man/PROGRAM.1` reads it from the checkout.
foreach(program ${vexdrift_programs})
  vexdrift_gzip(${CMAKE_SOURCE_DIR}/docs/man/${program}.1 ${CMAKE_BINARY_DIR}/man/${program}.1.gz)
  list(APPEND manual_pages ${CMAKE_BINARY_DIR}/man/${program}.1.gz)
endforeach()
add_custom_target(manual_pages ALL DEPENDS ${manual_pages})
install(FILES ${manual_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT programs)

# A stripping install (cpack, cmake --install --strip) also drops what
# Debian's own packaging drops: the compilers' notes left in the programs
# and the debug information of the static library.
function(vexdrift_strip_more component path)
  list(JOIN ARGN " " options)
  install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND \"${CMAKE_STRIP}\" ${options} \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${path}\"
                  COMMAND_ERROR_IS_FATAL ANY)
endif()" COMPONENT ${component})
endfunction()
set(notes --remove-section=.comment --remove-section=.note)
foreach(program ${vexdrift_programs})
  vexdrift_strip_more(programs ${CMAKE_INSTALL_BINDIR}/${program} ${notes})
endforeach()
vexdrift_strip_more(development ${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:tool> --strip-debug ${notes}
                    --enable-deterministic-archives)

if(TARGET vexdrift_python)
  vexdrift_strip_more(python ${vexdrift_python_dir}/vexdrift/$<TARGET_FILE_NAME:vexdrift_python> ${notes})
endif()

# Everything an install needs, without the tests: `make install` builds this.
add_custom_target(installed)
add_dependencies(installed tool manual_pages ${vexdrift_programs})
if(TARGET vexdrift_python)
  add_dependencies(installed vexdrift_python)
endif()

# The annotated example of a configuration file, among the documentation:
# the package puts no file into /etc of its own accord.
install(FILES ${CMAKE_SOURCE_DIR}/docs/vexdrift.toml.example
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/vexdrift COMPONENT programs)
