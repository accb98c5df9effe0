# `cpack -G DEB` in a build configured with CMAKE_INSTALL_PREFIX=/usr makes
# two Debian packages, vexdrift (the programs and their manual pages) and
# vexdrift-dev (the static library, its header, the CMake and pkg-config
# files), and python3-vexdrift when the Python module is built. The static
# library goes to the -dev package because Debian keeps development files out
# of the package that users install to run programs.
set(VEXDRIFT_MAINTAINER "vexdrift team <vexdrift@example.org>"
  CACHE STRING "Maintainer of the Debian packages: Name <address>")
set(vexdrift_package_release 1)
set(vexdrift_changelog_date "Sun, 13 Dec 2026 00:00:00 +0000")

# Debian's documentation files: each package carries the copyright and a
# compressed changelog in /usr/share/doc/<package>. They are for the
# packages only, so a plain `cmake --install` leaves them out.
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${CMAKE_BINARY_DIR}/debian/changelog.Debian @ONLY)
vexdrift_gzip(${CMAKE_BINARY_DIR}/debian/changelog.Debian ${CMAKE_BINARY_DIR}/debian/gz/changelog.Debian.gz)
add_custom_target(debian_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/debian/gz/changelog.Debian.gz)
set(vexdrift_package_of_programs vexdrift)
set(vexdrift_package_of_development vexdrift-dev)
set(vexdrift_package_of_python python3-vexdrift)
set(vexdrift_packaged_components programs development)
if(TARGET vexdrift_python)
  list(APPEND vexdrift_packaged_components python)
endif()
foreach(component ${vexdrift_packaged_components})
  set(package ${vexdrift_package_of_${component}})
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${CMAKE_BINARY_DIR}/debian/gz/changelog.Debian.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
    COMPONENT ${component}_debian EXCLUDE_FROM_ALL)
endforeach()

# The rule that lets the vexdrift group swap frames at a real-time priority
# with its memory locked, and the script that makes the group: for the
# package only, since limits.d lies outside any prefix.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/vexdrift-limits.conf
  DESTINATION /etc/security/limits.d RENAME vexdrift.conf
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
  COMPONENT programs_debian EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vexdrift)
set(CPACK_PACKAGE_VENDOR "vexdrift team")
set(CPACK_PACKAGE_CONTACT "${VEXDRIFT_MAINTAINER}")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL)
foreach(component ${vexdrift_packaged_components})
  list(APPEND CPACK_COMPONENTS_ALL ${component} ${component}_debian)
endforeach()
set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${vexdrift_package_release})
set(CPACK_DEBIAN_PACKAGE_SOURCE vexdrift)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Runtime dependencies come from the programs' own needs (dpkg-shlibdeps):
# SDL2, libpng, giflib, libmd (SHA-256), toml++ (libtomlplusplus3, which
# reads the configuration files) and whatever a later library adds. The
# package puts no configuration file into /etc: the annotated example goes
# to the documentation.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_DEBIAN_BIN_PACKAGE_NAME vexdrift)
set(CPACK_DEBIAN_BIN_PACKAGE_SECTION science)
# addgroup in the postinst; the limits rule is a conffile.
set(CPACK_DEBIAN_BIN_PACKAGE_DEPENDS adduser)
set(CPACK_DEBIAN_BIN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/postinst
  ${CMAKE_CURRENT_LIST_DIR}/debian/conffiles)
set(CPACK_DEBIAN_BIN_DESCRIPTION "visual stimuli for fMRI experiments on motion boundaries
vexdrift synthesises movies of blurred random noise seen through a circular
aperture, in which rings, pinwheel sectors or a checkerboard are defined by
motion alone, stores them as dataset directories and presents them in
alternating 30-second blocks, started by the scanner's trigger.
vexdrift2 runs the same experiment without the cache. vexdrift-inspect turns
stored stimuli into PNG frames, contact sheets and animated previews, and
checks whether a movie pair carries a luminance cue.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME vexdrift-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_DESCRIPTION "image and sequence library of vexdrift (development files)
The tool library of the vexdrift stimulus programs: pictures and sequences of
bytes or floats, pixel arithmetic, conversion, dataset directory files,
separable filtering, steerable bases and downsampling. This package holds the
static library, its header and the files for CMake's find_package(vexdrift)
and for pkg-config.")

# The Python package, for the system's python3 of the version it was built
# for; numpy holds the arrays it hands over.
if(TARGET vexdrift_python)
  math(EXPR vexdrift_python_next_minor "${Python3_VERSION_MINOR} + 1")
  set(CPACK_DEBIAN_PY_PACKAGE_NAME python3-vexdrift)
  set(CPACK_DEBIAN_PY_PACKAGE_SECTION python)
  set(CPACK_DEBIAN_PY_PACKAGE_DEPENDS
    "python3 (>= ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}), python3 (<< ${Python3_VERSION_MAJOR}.${vexdrift_python_next_minor}), python3-numpy")
  set(CPACK_DEBIAN_PY_DESCRIPTION "vexdrift's stimuli, datasets and run logs from Python
The Python module of the vexdrift stimulus programs: the movies of each
experiment as numpy arrays, made by the programs' own synthesis and equal
byte for byte to their stimulus cache; dataset directories read and written
with the programs' checks; the frames as the screen shows them; and a run's
log read back with its trigger audit and task scores.")
endif()

include(CPack)
cpack_add_component_group(bin)
cpack_add_component_group(dev)
cpack_add_component(programs GROUP bin)
cpack_add_component(programs_debian GROUP bin)
cpack_add_component(development GROUP dev)
cpack_add_component(development_debian GROUP dev)
if(TARGET vexdrift_python)
  cpack_add_component_group(py)
  cpack_add_component(python GROUP py)
  cpack_add_component(python_debian GROUP py)
endif()
