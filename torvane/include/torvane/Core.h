// Core.h - Core, the root class of every class of the object library.
//
// Core has no fields and no virtual operations: for the containers it contributes only the
// platform's class-scoped allocation operators (inherited from kesh::Platform), so that every
// object of the library created with new is allocated, labelled and tracked by the platform.
//
// The name-lookup rule. Inside a member function of any class derived from the platform class
// (Core, Object, every container, stream and processor of the kit, and every reflective class of
// a program), unqualified `malloc`, `realloc`, `free`, `memcpy`, `strlen`, `memset`, `fopen` ...
// name the static members of kesh::Platform, not the C library's functions:
//   - `malloc`, `memalign`, `realloc` and `free` are the tracked allocator (blocks carry the
//     tracker's header and fences in tracking builds); a block from one must go back to the other;
//   - `memcpy` is Platform::fastMemCopy (the C library's copy below 4 MiB, non-temporal 16-byte
//     stores above), with no overlap allowed;
//   - the sizes of `malloc`, `memalign`, `realloc` and `memcpy` are `unsigned int`: a larger
//     size_t is cut without a warning, so sizes that may not fit are checked first.
// In free functions, static helpers outside the class and anything written `::malloc` or
// `std::memcpy`, the same names are the C library's. A block from Platform's malloc never goes to
// ::free, nor the reverse; a lambda inside a member function sees the members (it is in their
// scope), a free helper function in the same file does not.
#pragma once

#include <torvane/Platform.h>

namespace torvane {

class TORVANE_API Core : public Platform {
 public:
  // Whether a class or field must be present when a stored graph is read back. Every class of
  // this library answers kREQUIRED.
  enum Requirement { kOPTIONAL = 0, kREQUIRED = 1 };

  // torvane::Platform::initialize / terminate.
  static void initialize(const kesh::PlatformConfig* config);
  static void terminate();
};

}  // namespace torvane
