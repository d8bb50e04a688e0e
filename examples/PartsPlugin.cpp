// PartsPlugin.cpp - an example plug-in: the class library "parts", built as "parts.tll".
//
// The object library loads every "*.tll" file beside the program when it starts. Loading this
// one constructs its static register objects; the registry exists by then, so the library and
// its classes register at once. A program finds the classes by name (parts::Part,
// parts::Assembly) and saves and loads them like its own. The fields cover every kind: each
// primitive type, arrays of primitives, counted and weak links, and arrays of links.
#include <torvane/ArrayMemberField.h>
#include <torvane/Extensible.h>
#include <torvane/Image.h>
#include <torvane/LibraryBase.h>
#include <torvane/ObjectArrayMemberField.h>
#include <torvane/ObjectMemberField.h>
#include <torvane/PrimitiveMemberField.h>
#include <torvane/ReflectiveClass.h>
#include <torvane/String.h>

namespace parts {

class LibParts : public torvane::LibraryBase {
  TORVANE_LIBRARY(LibParts)
 public:
  const char* getLibraryName() const override { return "parts"; }
  int getVersion() const override { return 3; }
  bool testVersion(int version) const override { return version >= 1 && version <= 3; }
};

// One part: a value of each primitive type and links to other parts.
class Part : public torvane::Object {
  TORVANE_CLASS(Part)
 public:
  signed char _nS8 = 0;
  unsigned char _nU8 = 0;
  short _nS16 = 0;
  unsigned short _nU16 = 0;
  int _nS32 = 0;
  unsigned int _nU32 = 0;
  long _nLong = 0;
  unsigned long _nULong = 0;
  float _fWeight = 0;
  bool _bSpare = false;
  torvane::String _name;
  torvane::Image _drawing;
  torvane::Extensible<int, 4> _sizes;
  torvane::Extensible<torvane::String, 4> _tags;
  Part* _pNext = nullptr;      // counted link
  Part* _pMate = nullptr;      // weak link
};

// A part made of parts: owns them through an array of counted links and names the most
// important ones through an array of weak links.
class Assembly : public Part {
  TORVANE_CLASS(Assembly)
 public:
  torvane::Extensible<Part*, 4> _parts;
  torvane::Extensible<Part*, 4> _keyParts;
};

TORVANE_IMPLEMENT_LIBRARY(LibParts)
TORVANE_REGISTER_LIBRARY(LibParts)

TORVANE_IMPLEMENT_CLASS(Part, torvane::Object, "parts::Part", LibParts)
TORVANE_FIELDS(Part) {
  TORVANE_PRIMITIVE(_nS8);
  TORVANE_PRIMITIVE(_nU8);
  TORVANE_PRIMITIVE(_nS16);
  TORVANE_PRIMITIVE(_nU16);
  TORVANE_PRIMITIVE(_nS32);
  TORVANE_PRIMITIVE(_nU32);
  TORVANE_PRIMITIVE(_nLong);
  TORVANE_PRIMITIVE(_nULong);
  TORVANE_PRIMITIVE(_fWeight);
  TORVANE_PRIMITIVE(_bSpare);
  TORVANE_PRIMITIVE(_name);
  TORVANE_PRIMITIVE(_drawing);
  TORVANE_PRIMITIVE_ARRAY(_sizes);
  TORVANE_PRIMITIVE_ARRAY(_tags);
  TORVANE_LINK(_pNext);
  TORVANE_WEAK_LINK(_pMate);
}
TORVANE_REGISTER_CLASS(Part)

TORVANE_IMPLEMENT_CLASS(Assembly, Part, "parts::Assembly", LibParts)
TORVANE_FIELDS(Assembly) {
  TORVANE_LINK_ARRAY(_parts);
  TORVANE_WEAK_LINK_ARRAY(_keyParts);
}
TORVANE_REGISTER_CLASS(Assembly)

}  // namespace parts
