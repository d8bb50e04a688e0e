// Platform.cpp - start-up and shut-down of the platform library for the object library.
//
// POSIX sockets need no start-up or clean-up call, so the socket layer adds no step here.
#include <torvane/Platform.h>

namespace torvane {

void Platform::initialize(const kesh::PlatformConfig* config) { kesh::Platform::initialize(config); }

void Platform::terminate() { kesh::Platform::terminate(); }

}  // namespace torvane
