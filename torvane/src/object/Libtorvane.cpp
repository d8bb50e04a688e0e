// Libtorvane.cpp - the object library's own library object and its register object.
//
// The library's default serialization handlers are the start-up's business (they need the
// formats): see startup/LibtorvaneExtensions.cpp.
#include <torvane/Libtorvane.h>

#include <torvane/Object.h>
#include <torvane/ObjectSystem.h>
#include <torvane/SelfRegister.h>

namespace torvane {

Libtorvane* Libtorvane::_pLibrary = nullptr;

Libtorvane::~Libtorvane() {
  // The registry deletes the library (at the shut-down); a later registry creates a new one.
  if (_pLibrary == this) _pLibrary = nullptr;
}

void Libtorvane::registerLibrary() {
  if (_pLibrary != nullptr) return;
  ObjectSystem* pSystem = Object::getObjectSystem();
  KESH_ASSERT("no ObjectSystem" && pSystem != 0);
  if (pSystem == nullptr) return;
  if (getSystemVersion() < 0x10000) {
    // Refused: the library stays unregistered (its classes have no library, the start-up
    // installs no handlers for it). Said once per registry, not for every class object.
    static const ObjectSystem* s_pRefusedIn = nullptr;
    if (s_pRefusedIn != pSystem) diagnosis(kesh::kERROR, "obsolete system!\n");
    s_pRefusedIn = pSystem;
    return;
  }
  _pLibrary = KESH_NEW("(library torvane)") Libtorvane;
  pSystem->registerLibrary(_pLibrary);
}

void Libtorvane::unregisterLibrary() {
  if (_pLibrary == nullptr) return;
  ObjectSystem* pSystem = Object::getObjectSystem();
  Libtorvane* pLibrary = _pLibrary;
  _pLibrary = nullptr;
  if (pSystem != nullptr) pSystem->unregisterLibrary(pLibrary);  // deletes it
}

Libtorvane* Libtorvane::getLibrary() {
  if (_pLibrary == nullptr) registerLibrary();
  return _pLibrary;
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
