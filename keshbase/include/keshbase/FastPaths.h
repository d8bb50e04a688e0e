// FastPaths.h - the compile-time switch between the processor-specific fast paths and the plain
// ones.
//
// A few hot loops of the kit have an x86-64 form (inline assembly, 128-bit integer compares, SSE2
// moves, carry-less multiplication behind a run-time CPU check) beside a plain form without
// processor-specific code. KESH_FAST_X86_64 is 1 where the fast forms are built: on x86-64, unless the
// build defines KESH_PORTABLE (CMake option KESH_PORTABLE=ON), which builds the plain forms
// everywhere. Both forms give the same results byte for byte; the portable build exists so that
// CI can check that and so that a port to another processor starts from code that compiles.
//
//   #include <keshbase/FastPaths.h>
//   #if KESH_FAST_X86_64
//   ... fast form ...
//   #else
//   ... plain form ...
//   #endif
#pragma once

#if defined(__x86_64__) && !(defined(KESH_PORTABLE) && KESH_PORTABLE)
#define KESH_FAST_X86_64 1
#else
#define KESH_FAST_X86_64 0
#endif
