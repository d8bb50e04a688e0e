// Export.h - symbol visibility of the kit's shared libraries.
//
// Both libraries are built with hidden visibility; the classes and functions that form the public
// interface carry KESH_API (keshbase) or TORVANE_API (torvane) and are the only exported symbols.
#pragma once

#define KESH_API __attribute__((visibility("default")))

// printf-style format checking for the platform's formatting functions.
#define KESH_PRINTF_FORMAT(fmtIndex, firstArg) __attribute__((format(printf, fmtIndex, firstArg)))

// The build configuration of these headers and its link-time check.
#include <keshbase/Configuration.h>
