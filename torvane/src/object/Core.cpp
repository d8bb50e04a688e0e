// Core.cpp - start-up and shut-down of the object library's platform.
#include <torvane/Core.h>

namespace torvane {

void Core::initialize(const kesh::PlatformConfig* config) { Platform::initialize(config); }

void Core::terminate() { Platform::terminate(); }

}  // namespace torvane
