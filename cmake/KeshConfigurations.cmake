# The three build configurations and the sanitizer switch.
#
# KESH_DEBUG     debug assertions (KESH_ASSERT) are compiled in.
# KESH_TRACKING  allocation tracker, debug levels, traces and lock counters are compiled in.
# Both are exported to everything that links keshbase, because the public headers change with them.

set(CMAKE_C_FLAGS_TRACKING "-O2 -DNDEBUG" CACHE STRING "C flags of the tracking release" FORCE)
set(CMAKE_CXX_FLAGS_TRACKING "-O2 -DNDEBUG" CACHE STRING "C++ flags of the tracking release" FORCE)
set(CMAKE_EXE_LINKER_FLAGS_TRACKING "" CACHE STRING "" FORCE)
set(CMAKE_SHARED_LINKER_FLAGS_TRACKING "" CACHE STRING "" FORCE)
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "C++ flags of the plain release" FORCE)
mark_as_advanced(CMAKE_C_FLAGS_TRACKING CMAKE_CXX_FLAGS_TRACKING
                 CMAKE_EXE_LINKER_FLAGS_TRACKING CMAKE_SHARED_LINKER_FLAGS_TRACKING)

string(TOUPPER "${CMAKE_BUILD_TYPE}" KESH_BUILD_TYPE_UPPER)
if(KESH_BUILD_TYPE_UPPER STREQUAL "DEBUG")
  set(KESH_CONFIG_DEFINITIONS KESH_DEBUG=1 KESH_TRACKING=1)
  set(KESH_LIBRARY_SUFFIX "_d")
elseif(KESH_BUILD_TYPE_UPPER STREQUAL "TRACKING")
  set(KESH_CONFIG_DEFINITIONS KESH_TRACKING=1)
  set(KESH_LIBRARY_SUFFIX "_t")
elseif(KESH_BUILD_TYPE_UPPER STREQUAL "RELEASE")
  set(KESH_CONFIG_DEFINITIONS "")
  set(KESH_LIBRARY_SUFFIX "")
else()
  message(FATAL_ERROR "CMAKE_BUILD_TYPE must be Debug, Tracking or Release, not '${CMAKE_BUILD_TYPE}'")
endif()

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

# kesh_library(<target> <sources...>): a shared library of the kit with its configuration's file name
# (suffix _d or _t), a SONAME and the configuration's definitions.
function(kesh_library target)
  add_library(${target} SHARED ${ARGN})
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
