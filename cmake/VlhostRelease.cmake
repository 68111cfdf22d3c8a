# The shipped vlhost: a separate host-agent-only build per architecture (release
# flags, no test seams, stripped, static), packaged into build/dist as
# vlhost-linux-<arch>.gz with a .sha256 sidecar (digest of the decompressed program).
# arm64 is cross-built when Debian's cross toolchain is installed (scripts/setup does).
include(ExternalProject)
include(GNUInstallDirs)

option(VL_PACKAGE_VLHOST "Build and package the shipped vlhost programs" ON)
if(NOT VL_PACKAGE_VLHOST OR VL_SANITIZE)
  return()
endif()

set(VLHOST_DIST_DIR ${CMAKE_BINARY_DIR}/dist)
find_program(VL_GZIP gzip REQUIRED)
find_program(VL_READELF readelf)
find_program(VL_AARCH64_CXX aarch64-linux-gnu-g++)
find_program(VL_QEMU_AARCH64 NAMES qemu-aarch64-static qemu-aarch64)

set(_vl_archs amd64)
if(VL_AARCH64_CXX)
  list(APPEND _vl_archs arm64)
else()
  message(STATUS "aarch64-linux-gnu-g++ not found: vlhost-linux-arm64 is not built (scripts/setup installs it)")
endif()

foreach(arch ${_vl_archs})
  set(_dir ${CMAKE_BINARY_DIR}/vlhost-release-${arch})
  set(_out ${VLHOST_DIST_DIR}/vlhost-linux-${arch})
  set(_args -DVL_HOST_AGENT_ONLY=ON -DVL_VLHOST_TEST_SEAMS=OFF -DCMAKE_BUILD_TYPE=Release -DVL_WERROR=${VL_WERROR})
  set(_run "")
  if(arch STREQUAL "arm64")
    list(APPEND _args -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/toolchain-aarch64-linux-gnu.cmake)
    set(_run ${VL_QEMU_AARCH64})
  endif()
  ExternalProject_Add(vlhost-release-${arch}
    SOURCE_DIR ${CMAKE_SOURCE_DIR}
    BINARY_DIR ${_dir}
    CMAKE_ARGS ${_args}
    BUILD_COMMAND ${CMAKE_COMMAND} --build ${_dir} --target vlhost
    INSTALL_COMMAND ${CMAKE_COMMAND} -DBIN=${_dir}/host-agent/vlhost -DOUT=${_out} -DGZIP=${VL_GZIP}
                    -P ${CMAKE_SOURCE_DIR}/cmake/VlhostPackage.cmake
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${_out}.gz ${_out}.sha256)
  # the app finds them at ../share/velmora/vlhost beside its executable
  install(FILES ${_out}.gz ${_out}.sha256 DESTINATION ${CMAKE_INSTALL_DATADIR}/velmora/vlhost COMPONENT vlhost)
  # the package as the app installs it: decompress, compare the digest, run it
  if(arch STREQUAL "amd64" OR _run)
    add_test(NAME vlhost_release_${arch}
             COMMAND ${CMAKE_COMMAND} -DPKG=${_out} -DGZIP=${VL_GZIP} -DREADELF=${VL_READELF} -DRUN=${_run}
                     -DWORK=${CMAKE_BINARY_DIR}/vlhost-release-check-${arch}
                     -P ${CMAKE_SOURCE_DIR}/cmake/VlhostCheckPackage.cmake)
  endif()
endforeach()

# the install rule puts exactly the packages of dist/ where the app looks for them
add_test(NAME vlhost_install_rule
         COMMAND ${CMAKE_COMMAND} -DBUILD=${CMAKE_BINARY_DIR}
                 -DPREFIX=${CMAKE_BINARY_DIR}/vlhost-install-check
                 -P ${CMAKE_SOURCE_DIR}/cmake/VlhostCheckInstall.cmake)
