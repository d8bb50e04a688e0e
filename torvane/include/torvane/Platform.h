// Platform.h - torvane::Platform, the object library's extension of the platform class.
//
// Every class of the object library derives (through Core) from torvane::Platform and so from
// kesh::Platform: it inherits the platform's class-scoped operator new / delete and calls the
// platform services unqualified. torvane::Platform adds only static operations; for now the
// start-up and shut-down of the platform library together with the socket layer.
#pragma once

#include <keshbase/Platform.h>
#include <torvane/Export.h>

namespace torvane {

// Start-up configuration of the object library: the platform library's settings, nothing added.
class TORVANE_API PlatformConfig : public kesh::PlatformConfig {};

class TORVANE_API Platform : public kesh::Platform {
 public:
  // Starts the platform library with `config` (null keeps the active configuration), then the
  // socket layer. Accepts a kesh::PlatformConfig as well as a torvane::PlatformConfig.
  static void initialize(const kesh::PlatformConfig* config);
  // Stops the socket layer, then the platform library (which reports leaks in tracking builds).
  static void terminate();
};

}  // namespace torvane
