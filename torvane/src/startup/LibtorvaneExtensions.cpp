// LibtorvaneExtensions.cpp - the object library's default serialization handlers.
//
// They belong to the library (Libtorvane) but need the formats, so they live with the start-up,
// above the formats: System installs them once the serializer's registry exists and takes them
// back before it terminates that registry.
#include <torvane/Libtorvane.h>

#include <torvane/SerializeHandlerBinary.h>
#include <torvane/SerializeHandlerBinaryBE.h>
#include <torvane/SerializeHandlerBinaryLE.h>
#include <torvane/SerializeHandlerBinaryLZW.h>
#include <torvane/SerializeHandlerXML.h>
#include <torvane/Serializer.h>

namespace torvane {

// The default serialization handlers, one static pointer each, named after extension and class.
// A format's handler joins with one line in each of the two lists below.
#define TORVANE_DEFAULT_HANDLER_(extension, Handler) \
  static SerializeHandler* _pExHnd_##extension##__torvane__##Handler = nullptr;
TORVANE_DEFAULT_HANDLER_(tvx, SerializeHandlerXML)
TORVANE_DEFAULT_HANDLER_(tvo, SerializeHandlerBinary)
TORVANE_DEFAULT_HANDLER_(tvl, SerializeHandlerBinaryLE)
TORVANE_DEFAULT_HANDLER_(tvb, SerializeHandlerBinaryBE)
TORVANE_DEFAULT_HANDLER_(tvz, SerializeHandlerBinaryLZW)
#undef TORVANE_DEFAULT_HANDLER_

void Libtorvane::registerExtensions(bool unregister) {
  // In the order "tvx", "tvo", "tvl", "tvb", "tvz". Without the serializer's registry there is
  // nothing to install. Taking them back without that registry only forgets them: a registry
  // that terminated has destroyed the handlers it still held (it owns them then).
#define TORVANE_INSTALL_(extension, Handler)                                                     \
  KESH_ASSERT(_pExHnd_##extension##__torvane__##Handler == 0);                                  \
  if (_pExHnd_##extension##__torvane__##Handler == nullptr) {                                   \
    _pExHnd_##extension##__torvane__##Handler = KESH_NEW(#extension ": (" #Handler ")") Handler; \
    Serializer::registerHandler(_pExHnd_##extension##__torvane__##Handler, #extension);          \
  }
#define TORVANE_REMOVE_(extension, Handler)                                     \
  if (_pExHnd_##extension##__torvane__##Handler != nullptr) {                   \
    if (available) {                                                            \
      Serializer::unregisterHandler(_pExHnd_##extension##__torvane__##Handler); \
      delete _pExHnd_##extension##__torvane__##Handler;                         \
    }                                                                           \
    _pExHnd_##extension##__torvane__##Handler = nullptr;                        \
  }
  const bool available = Serializer::isSerializerAvailable();
  if (!unregister) {
    if (!available) return;
    TORVANE_INSTALL_(tvx, SerializeHandlerXML)
    TORVANE_INSTALL_(tvo, SerializeHandlerBinary)
    TORVANE_INSTALL_(tvl, SerializeHandlerBinaryLE)
    TORVANE_INSTALL_(tvb, SerializeHandlerBinaryBE)
    TORVANE_INSTALL_(tvz, SerializeHandlerBinaryLZW)
  } else {
    TORVANE_REMOVE_(tvx, SerializeHandlerXML)
    TORVANE_REMOVE_(tvo, SerializeHandlerBinary)
    TORVANE_REMOVE_(tvl, SerializeHandlerBinaryLE)
    TORVANE_REMOVE_(tvb, SerializeHandlerBinaryBE)
    TORVANE_REMOVE_(tvz, SerializeHandlerBinaryLZW)
  }
#undef TORVANE_INSTALL_
#undef TORVANE_REMOVE_
}

}  // namespace torvane
