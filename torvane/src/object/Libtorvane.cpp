// Libtorvane.cpp - the object library's own library object and its register object.
#include <torvane/Libtorvane.h>

#include <torvane/Object.h>
#include <torvane/ObjectSystem.h>
#include <torvane/SelfRegister.h>
#include <torvane/SerializeHandlerBinary.h>
#include <torvane/SerializeHandlerBinaryBE.h>
#include <torvane/SerializeHandlerBinaryLE.h>
#include <torvane/SerializeHandlerBinaryLZW.h>
#include <torvane/SerializeHandlerXML.h>
#include <torvane/Serializer.h>

#include <cstdlib>

namespace torvane {

Libtorvane* Libtorvane::_pLibrary = nullptr;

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

Libtorvane::~Libtorvane() {
  // The registry deletes the library (at the shut-down); its handlers go with it and the
  // pointers are cleared, so that a later registry creates a new library with new handlers.
  if (_pLibrary == this) {
    registerExtensions(true);
    _pLibrary = nullptr;
  }
}

void Libtorvane::registerLibrary() {
  if (_pLibrary != nullptr) return;
  if (getSystemVersion() < 0x10000) {
    printf("obsolete system!\n");
    ::exit(1);
  }
  ObjectSystem* pSystem = Object::getObjectSystem();
  KESH_ASSERT("no ObjectSystem" && pSystem != 0);
  if (pSystem == nullptr) return;
  _pLibrary = KESH_NEW("(library torvane)") Libtorvane;
  pSystem->registerLibrary(_pLibrary);
  registerExtensions(false);
}

void Libtorvane::unregisterLibrary() {
  if (_pLibrary == nullptr) return;
  registerExtensions(true);
  ObjectSystem* pSystem = Object::getObjectSystem();
  Libtorvane* pLibrary = _pLibrary;
  _pLibrary = nullptr;
  if (pSystem != nullptr) pSystem->unregisterLibrary(pLibrary);  // deletes it
}

Libtorvane* Libtorvane::getLibrary() {
  if (_pLibrary == nullptr) registerLibrary();
  return _pLibrary;
}

void Libtorvane::registerExtensions(bool unregister) {
  // In the order "tvx", "tvo", "tvl", "tvb", "tvz". Without the
  // serializer's registry (a bare class registry) there is nothing to install.
#define TORVANE_INSTALL_(extension, Handler)                                                     \
  KESH_ASSERT(_pExHnd_##extension##__torvane__##Handler == 0);                                  \
  if (_pExHnd_##extension##__torvane__##Handler == nullptr) {                                   \
    _pExHnd_##extension##__torvane__##Handler = KESH_NEW(#extension ": (" #Handler ")") Handler; \
    Serializer::registerHandler(_pExHnd_##extension##__torvane__##Handler, #extension);          \
  }
#define TORVANE_REMOVE_(extension, Handler)                                \
  if (_pExHnd_##extension##__torvane__##Handler != nullptr) {              \
    Serializer::unregisterHandler(_pExHnd_##extension##__torvane__##Handler); \
    delete _pExHnd_##extension##__torvane__##Handler;                      \
    _pExHnd_##extension##__torvane__##Handler = nullptr;                   \
  }
  if (!unregister) {
    if (!Serializer::isSerializerAvailable()) return;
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

namespace {

class LibtorvaneRegister : public SelfRegister {
 public:
  LibtorvaneRegister() {
    if (Object::getObjectSystem() != nullptr) Libtorvane::registerLibrary();
  }
  ~LibtorvaneRegister() override {
    if (Object::getObjectSystem() != nullptr) Libtorvane::unregisterLibrary();
  }
  void doRegister() override { Libtorvane::registerLibrary(); }
};

LibtorvaneRegister s_theLibtorvaneRegister;

}  // namespace

}  // namespace torvane
