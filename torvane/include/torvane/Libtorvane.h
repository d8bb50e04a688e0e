// Libtorvane.h - Libtorvane, the object library's own class library.
//
// The library "torvane", version 1005, reads data written by versions 1000 to 1005. Its single
// object is created and registered the first time a class object asks for it (so it gets
// library id 0 at start-up); registering it also installs the object library's default
// serialization handlers, and unregistering removes them again.
#pragma once

#include <torvane/LibraryBase.h>

namespace torvane {

class TORVANE_API Libtorvane : public LibraryBase {
 public:
  const char* getLibraryName() const override { return "torvane"; }
  int getVersion() const override { return 1005; }
  bool testVersion(int version) const override { return version >= 1000 && version <= 1005; }
  // Forgets the static pointer when it is this object (the registry deletes the library).
  ~Libtorvane() override;

  // Once per registry: the version gate (an obsolete library system ends the process with
  // "obsolete system!" and exit code 1), creation, registration, then the handlers. Requires the
  // registry.
  static void registerLibrary();
  // If the library object exists: removes the handlers and unregisters (deletes) it.
  static void unregisterLibrary();
  // The library object; registers it first when there is none. Null without registry.
  static Libtorvane* getLibrary();
  // Installs (false) or removes (true) the default serialization handlers.
  static void registerExtensions(bool unregister);

 private:
  Libtorvane() {}

  static Libtorvane* _pLibrary;  // the single library object, null while none exists
};

}  // namespace torvane
