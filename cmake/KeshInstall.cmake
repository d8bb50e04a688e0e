# Install rules of the kit (included by the top-level CMakeLists.txt when KESH_INSTALL is on).
#
# Each configuration installs its own files, so the debug, tracking and plain release builds can
# be installed into one prefix one after the other:
#   lib/libkeshbase{_d,_t,}.so.<version>, lib/libtorvane{_d,_t,}.so.<version> with their SONAME
#   links (SOVERSION) and development links;
#   lib/cmake/kesh/kesh-<configuration>-targets.cmake: the imported targets kesh::keshbase and
#   kesh::torvane of that configuration, carrying its definitions;
#   lib/pkgconfig/keshbase{_d,_t,}.pc and torvane{_d,_t,}.pc.
# Shared by all configurations (the last install writes them): the headers, the generated
# <keshbase/Configuration.h> (so the configuration installed last is the default of a plain
# compiler command line), lib/cmake/kesh/keshConfig.cmake, which picks one configuration
# (docs/install.md), its version file, the tools and the docs.
include(CMakePackageConfigHelpers)

set(KESH_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kesh)
set(KESH_EXPORT kesh-${KESH_CONFIGURATION_LOWER}-targets)

set_target_properties(keshbase torvane PROPERTIES
  KESH_CONFIGURATION ${KESH_CONFIGURATION}
  EXPORT_PROPERTIES KESH_CONFIGURATION)
install(TARGETS keshbase torvane EXPORT ${KESH_EXPORT}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(EXPORT ${KESH_EXPORT} NAMESPACE kesh:: FILE ${KESH_EXPORT}.cmake DESTINATION ${KESH_CMAKE_DIR})

install(DIRECTORY ${PROJECT_SOURCE_DIR}/keshbase/include/ ${PROJECT_SOURCE_DIR}/torvane/include/
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")
install(FILES ${PROJECT_BINARY_DIR}/keshbase/include/keshbase/Configuration.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/keshbase)

install(FILES ${PROJECT_SOURCE_DIR}/cmake/keshConfig.cmake DESTINATION ${KESH_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/keshConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/keshConfigVersion.cmake DESTINATION ${KESH_CMAKE_DIR})

# pkg-config: one file per library and configuration, named after the library file. The prefix
# is found from the file's own place, so the installed tree can be moved.
file(RELATIVE_PATH KESH_PC_PREFIX "/p/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/p")
string(REGEX REPLACE "/$" "" KESH_PC_PREFIX "${KESH_PC_PREFIX}")
set(KESH_PC_PREFIX "\${pcfiledir}/${KESH_PC_PREFIX}")
set(KESH_PC_KESHBASE keshbase${KESH_LIBRARY_SUFFIX})
set(KESH_PC_TORVANE torvane${KESH_LIBRARY_SUFFIX})
foreach(library keshbase torvane)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/${library}.pc.in
                 ${PROJECT_BINARY_DIR}/pkgconfig/${library}${KESH_LIBRARY_SUFFIX}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/${library}${KESH_LIBRARY_SUFFIX}.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

# The kit's tools, where the build has them.
foreach(tool kesh-memlog tvtool)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR})
