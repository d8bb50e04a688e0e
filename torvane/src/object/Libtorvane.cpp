// Libtorvane.cpp - the object library's own library object and its register object.
#include <torvane/Libtorvane.h>

#include <torvane/Object.h>
#include <torvane/ObjectSystem.h>
#include <torvane/SelfRegister.h>

#include <cstdlib>

namespace torvane {

Libtorvane* Libtorvane::_pLibrary = nullptr;

Libtorvane::~Libtorvane() {
  // The registry deletes the library; a later registry creates a new one.
  if (_pLibrary == this) _pLibrary = nullptr;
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
  // The default serialization handlers ("tvx", "tvo", "tvl", "tvb", "tvz") are installed here
  // once the serializer exists; until then there is nothing to install or remove.
  (void)unregister;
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
