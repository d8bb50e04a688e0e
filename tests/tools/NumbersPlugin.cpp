// NumbersPlugin.cpp - the plug-in "numbers.tll" of tvtool's tests: a class with 64-bit members.
//
// tvtool knows a class only from its own library or a plug-in given with --plugin; the tests load
// this one into their own process too, to save objects of the class, and hand it to the tool to
// show the values by type. It lies in a directory of its own, so that no test program loads it
// at start-up.
#include <torvane/ArrayMemberField.h>
#include <torvane/Extensible.h>
#include <torvane/LibraryBase.h>
#include <torvane/ObjectMemberField.h>
#include <torvane/PrimitiveMemberField.h>
#include <torvane/ReflectiveClass.h>

namespace tvnum {

class LibNumbers : public torvane::LibraryBase {
  TORVANE_LIBRARY(LibNumbers)
 public:
  const char* getLibraryName() const override { return "tvnum"; }
  int getVersion() const override { return 1; }
  bool testVersion(int version) const override { return version == 1; }
};

// One value of each 64-bit type, an array of each, a long (which alone makes a value beyond 32
// bits a reason for the wide form) and a link that chains the objects of a test.
class Numbers : public torvane::Object {
  TORVANE_CLASS(Numbers)
 public:
  double _d = 0;
  long long _s = 0;
  unsigned long long _u = 0;
  long _nLong = 0;
  torvane::Extensible<double, 4> _ds;
  torvane::Extensible<long long, 4> _ss;
  torvane::Extensible<unsigned long long, 4> _us;
  Numbers* _pNext = nullptr;
};

TORVANE_IMPLEMENT_LIBRARY(LibNumbers)
TORVANE_REGISTER_LIBRARY(LibNumbers)

TORVANE_IMPLEMENT_CLASS(Numbers, torvane::Object, "tvnum::Numbers", LibNumbers)
TORVANE_FIELDS(Numbers) {
  TORVANE_PRIMITIVE(_d);
  TORVANE_PRIMITIVE(_s);
  TORVANE_PRIMITIVE(_u);
  TORVANE_PRIMITIVE(_nLong);
  TORVANE_PRIMITIVE_ARRAY(_ds);
  TORVANE_PRIMITIVE_ARRAY(_ss);
  TORVANE_PRIMITIVE_ARRAY(_us);
  TORVANE_LINK(_pNext);
}
TORVANE_REGISTER_CLASS(Numbers)

}  // namespace tvnum
