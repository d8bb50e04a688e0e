// Libtorvane.h - Libtorvane, the object library's own class library.
//
// The library "torvane", version 1005, reads data written by versions 1000 to 1005. Its single
// object is created and registered the first time it is asked for (the start-up asks first, so
// it gets library id 0; a bare registry registers it with its first class object). Its default serialization handlers ("tvx", "tvo", "tvl", "tvb",
// "tvz") are installed by the start-up (System) once the serializer's registry exists and taken
// back before that registry terminates.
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

  // Once per registry: the version gate, creation, registration. Requires the registry. Below
  // library system 0x10000 the library is refused: it stays unregistered (getLibrary answers
  // null) and the error "obsolete system!" is reported once per registry.
  static void registerLibrary();
  // If the library object exists: unregisters (deletes) it.
  static void unregisterLibrary();
  // The library object; registers it first when there is none. Null without registry and after
  // the refusal.
  static Libtorvane* getLibrary();
  // Installs (false) or takes back and destroys (true) the default serialization handlers.
  // Installing requires the serializer's registry and handlers not yet installed; without the
  // registry, taking back only forgets them (a terminated registry destroyed them).
  static void registerExtensions(bool unregister);

 private:
  Libtorvane() {}

  static Libtorvane* _pLibrary;  // the single library object, null while none exists
};

}  // namespace torvane
