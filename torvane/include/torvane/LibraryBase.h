// LibraryBase.h - LibraryBase, the description of one class library.
//
// Every reflective class belongs to a library: the object library's own (Libtorvane) or one of
// a program's or a plug-in's. A library has a name and a version; stored graphs record both for
// each library of their classes, and testVersion says whether data written under an older
// version can still be read. The registry (ObjectSystem) numbers libraries in the order of
// their registration and owns them from then on.
#pragma once

#include <torvane/NonCopyable.h>

namespace torvane {

class TORVANE_API LibraryBase : public NonCopyable {
 public:
  // The library's name, for example "torvane".
  virtual const char* getLibraryName() const = 0;
  virtual int getVersion() const = 0;
  // Whether data written under library version `version` can be read.
  virtual bool testVersion(int version) const = 0;
  virtual ~LibraryBase();

  // The library id assigned at registration; -1 before.
  int getLibraryId() const { return _nLibraryId; }
  void setLibraryId(int id) { _nLibraryId = id; }

  // The version of the library system: 0x10000.
  static int getSystemVersion() { return 0x10000; }

 protected:
  LibraryBase() : _nLibraryId(-1) {}

 private:
  int _nLibraryId;
};

}  // namespace torvane
