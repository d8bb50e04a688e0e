// Core.h - Core, the root class of every class of the object library.
//
// Core has no fields and no virtual operations: for the containers it contributes only the
// platform's class-scoped allocation operators (inherited from kesh::Platform), so that every
// object of the library created with new is allocated, labelled and tracked by the platform.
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
