# keshConfig.cmake - the CMake package of the kit:
#   find_package(kesh CONFIG REQUIRED COMPONENTS keshbase torvane)
# gives the imported targets kesh::keshbase and kesh::torvane of one installed configuration;
# linking them brings the include directory and the configuration's definitions.
#
# Which configuration (Debug, Tracking or Release; each installed one has its own
# kesh-<configuration>-targets.cmake beside this file):
#   1. KESH_CONFIGURATION when the caller sets it (a variable or -DKESH_CONFIGURATION=...); it must
#      be installed;
#   2. otherwise the one nearest to the caller's CMAKE_BUILD_TYPE (Debug -> Debug, Tracking ->
#      Tracking, Release / RelWithDebInfo / MinSizeRel and other optimised types -> Release, no
#      type -> Debug), when installed;
#   3. otherwise the first installed of Release, Tracking, Debug.
# The choice is left in kesh_CONFIGURATION.

set(_kesh_installed)
foreach(_kesh_config Debug Tracking Release)
  string(TOLOWER ${_kesh_config} _kesh_lower)
  if(EXISTS "${CMAKE_CURRENT_LIST_DIR}/kesh-${_kesh_lower}-targets.cmake")
    list(APPEND _kesh_installed ${_kesh_config})
  endif()
endforeach()

set(_kesh_chosen)
if(KESH_CONFIGURATION)
  foreach(_kesh_config IN LISTS _kesh_installed)
    string(TOUPPER "${_kesh_config}" _kesh_a)
    string(TOUPPER "${KESH_CONFIGURATION}" _kesh_b)
    if(_kesh_a STREQUAL _kesh_b)
      set(_kesh_chosen ${_kesh_config})
    endif()
  endforeach()
  if(NOT _kesh_chosen)
    set(kesh_FOUND FALSE)
    set(kesh_NOT_FOUND_MESSAGE
        "KESH_CONFIGURATION is '${KESH_CONFIGURATION}', but this prefix holds: ${_kesh_installed}")
    return()
  endif()
else()
  string(TOUPPER "${CMAKE_BUILD_TYPE}" _kesh_type)
  if(_kesh_type STREQUAL "DEBUG" OR _kesh_type STREQUAL "")
    set(_kesh_wanted Debug)
  elseif(_kesh_type STREQUAL "TRACKING")
    set(_kesh_wanted Tracking)
  else()
    set(_kesh_wanted Release)
  endif()
  if(_kesh_wanted IN_LIST _kesh_installed)
    set(_kesh_chosen ${_kesh_wanted})
  else()
    foreach(_kesh_config Release Tracking Debug)
      if(NOT _kesh_chosen AND _kesh_config IN_LIST _kesh_installed)
        set(_kesh_chosen ${_kesh_config})
      endif()
    endforeach()
    if(_kesh_chosen AND NOT kesh_FIND_QUIETLY)
      message(STATUS "kesh: the ${_kesh_wanted} configuration is not installed; using ${_kesh_chosen}")
    endif()
  endif()
  if(NOT _kesh_chosen)
    set(kesh_FOUND FALSE)
    set(kesh_NOT_FOUND_MESSAGE "no configuration of the kit is installed in ${CMAKE_CURRENT_LIST_DIR}")
    return()
  endif()
endif()

include(CMakeFindDependencyMacro)
find_dependency(Threads)

if(TARGET kesh::keshbase)
  # Found before: the targets exist once per project, so the configuration must agree.
  get_target_property(_kesh_present kesh::keshbase KESH_CONFIGURATION)
  if(NOT _kesh_present STREQUAL _kesh_chosen)
    set(kesh_FOUND FALSE)
    set(kesh_NOT_FOUND_MESSAGE
        "the ${_kesh_present} configuration was found before; one project uses one configuration")
    return()
  endif()
else()
  string(TOLOWER ${_kesh_chosen} _kesh_lower)
  include("${CMAKE_CURRENT_LIST_DIR}/kesh-${_kesh_lower}-targets.cmake")
endif()
set(kesh_CONFIGURATION ${_kesh_chosen})

set(_kesh_components ${kesh_FIND_COMPONENTS})
if(NOT _kesh_components)
  set(_kesh_components keshbase torvane)
endif()
foreach(_kesh_component IN LISTS _kesh_components)
  if(TARGET kesh::${_kesh_component})
    set(kesh_${_kesh_component}_FOUND TRUE)
  else()
    set(kesh_${_kesh_component}_FOUND FALSE)
    if(kesh_FIND_REQUIRED_${_kesh_component})
      set(kesh_FOUND FALSE)
      set(kesh_NOT_FOUND_MESSAGE "kesh has no component '${_kesh_component}' (it has keshbase and torvane)")
    endif()
  endif()
endforeach()
