# The three build configurations and the sanitizer switch.
#
# KESH_DEBUG     debug assertions (KESH_ASSERT) are compiled in.
# KESH_TRACKING  allocation tracker, debug levels, traces and lock counters are compiled in.
# Both are exported to everything that links keshbase, always with an explicit value 0 or 1,
# because the public headers change with them; the build also writes them into the generated
# header <keshbase/Configuration.h> (see keshbase/CMakeLists.txt).
#
# The configuration is KESH_CONFIGURATION (Debug, Tracking or Release) when it is set, otherwise
# the one nearest to CMAKE_BUILD_TYPE: RelWithDebInfo, MinSizeRel and any other optimised type
# map to the plain release, an empty type (a parent project that sets none) to the debug build.
# Nothing here writes the cache of a parent project: the flags of the tracking release are set
# in the cache only when the kit is the top-level project.

set(KESH_TRACKING_FLAGS "-O2 -DNDEBUG")
if(KESH_IS_TOP_LEVEL)
  set(CMAKE_C_FLAGS_TRACKING "${KESH_TRACKING_FLAGS}" CACHE STRING "C flags of the tracking release" FORCE)
  set(CMAKE_CXX_FLAGS_TRACKING "${KESH_TRACKING_FLAGS}" CACHE STRING "C++ flags of the tracking release" FORCE)
  set(CMAKE_EXE_LINKER_FLAGS_TRACKING "" CACHE STRING "" FORCE)
  set(CMAKE_SHARED_LINKER_FLAGS_TRACKING "" CACHE STRING "" FORCE)
  set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "C++ flags of the plain release" FORCE)
  mark_as_advanced(CMAKE_C_FLAGS_TRACKING CMAKE_CXX_FLAGS_TRACKING
                   CMAKE_EXE_LINKER_FLAGS_TRACKING CMAKE_SHARED_LINKER_FLAGS_TRACKING)
else()
  # A parent that builds with the type Tracking without defining its flags: plain variables of
  # this directory scope, seen by the kit's targets only.
  foreach(lang C CXX)
    if(NOT DEFINED CMAKE_${lang}_FLAGS_TRACKING)
      set(CMAKE_${lang}_FLAGS_TRACKING "${KESH_TRACKING_FLAGS}")
    endif()
  endforeach()
endif()

# kesh_nearest_configuration(<out> <build type>): Debug, Tracking or Release for any build type.
function(kesh_nearest_configuration out buildType)
  string(TOUPPER "${buildType}" upper)
  if(upper STREQUAL "DEBUG" OR upper STREQUAL "")
    set(result Debug)
  elseif(upper STREQUAL "TRACKING")
    set(result Tracking)
  else()  # Release, RelWithDebInfo, MinSizeRel and other optimised types
    set(result Release)
  endif()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

if(KESH_CONFIGURATION)
  string(TOUPPER "${KESH_CONFIGURATION}" KESH_BUILD_TYPE_UPPER)
  if(NOT KESH_BUILD_TYPE_UPPER MATCHES "^(DEBUG|TRACKING|RELEASE)$")
    message(FATAL_ERROR "KESH_CONFIGURATION must be Debug, Tracking or Release, not '${KESH_CONFIGURATION}'")
  endif()
else()
  kesh_nearest_configuration(KESH_CONFIGURATION "${CMAKE_BUILD_TYPE}")
  string(TOUPPER "${KESH_CONFIGURATION}" KESH_BUILD_TYPE_UPPER)
  if(NOT KESH_IS_TOP_LEVEL)
    message(STATUS "kesh: build type '${CMAKE_BUILD_TYPE}' builds the kit's ${KESH_CONFIGURATION} configuration")
  endif()
endif()

if(KESH_BUILD_TYPE_UPPER STREQUAL "DEBUG")
  set(KESH_CONFIGURATION Debug)
  set(KESH_CONFIG_DEBUG 1)
  set(KESH_CONFIG_TRACKING 1)
  set(KESH_LIBRARY_SUFFIX "_d")
elseif(KESH_BUILD_TYPE_UPPER STREQUAL "TRACKING")
  set(KESH_CONFIGURATION Tracking)
  set(KESH_CONFIG_DEBUG 0)
  set(KESH_CONFIG_TRACKING 1)
  set(KESH_LIBRARY_SUFFIX "_t")
else()
  set(KESH_CONFIGURATION Release)
  set(KESH_CONFIG_DEBUG 0)
  set(KESH_CONFIG_TRACKING 0)
  set(KESH_LIBRARY_SUFFIX "")
endif()
string(TOLOWER "${KESH_CONFIGURATION}" KESH_CONFIGURATION_LOWER)
set(KESH_CONFIG_DEFINITIONS KESH_DEBUG=${KESH_CONFIG_DEBUG} KESH_TRACKING=${KESH_CONFIG_TRACKING})

option(KESH_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(KESH_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
# KESH_PORTABLE=ON compiles every processor-specific fast path out (inline assembly, 128-bit
# integer compares, SSE2 and carry-less multiply code) and builds the plain paths in their place:
# what a port to another processor would run, and what CI checks against the fast paths' output.
option(KESH_PORTABLE "Build the portable paths instead of the x86-64 fast paths" OFF)
if(KESH_PORTABLE)
  add_compile_definitions(KESH_PORTABLE=1)
endif()
option(KESH_TSAN "Build with ThreadSanitizer" OFF)
if(KESH_TSAN)
  add_compile_options(-fsanitize=thread)
  add_link_options(-fsanitize=thread)
endif()

add_compile_options(-Wall -Wextra)

# Installed libraries find each other in their own directory, installed tools in ../lib.
set(CMAKE_INSTALL_RPATH "$ORIGIN:$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")

# kesh_library(<target> <sources...>): a shared library of the kit with its configuration's file name
# (suffix _d or _t), a SONAME and the configuration's definitions.
function(kesh_library target)
  add_library(${target} SHARED ${ARGN})
  add_library(kesh::${target} ALIAS ${target})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME "${target}${KESH_LIBRARY_SUFFIX}"
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR})
  target_compile_definitions(${target} PUBLIC ${KESH_CONFIG_DEFINITIONS})
  # Calls between the library's own exported functions (malloc -> lock) stay direct calls: the
  # kit's functions are not meant to be interposed.
  target_compile_options(${target} PRIVATE -fno-semantic-interposition)
  target_link_options(${target} PRIVATE -Wl,-Bsymbolic-functions)
endfunction()
