// MemberTypeProbe.cpp - one reflective class with one described member, compiled (never linked)
// by UnsupportedMemberTypes.cmake: PROBE_MEMBER_TYPE is the member's type, PROBE_FIELD_MACRO the
// field macro that describes it.
#include <torvane/ArrayMemberField.h>
#include <torvane/Extensible.h>
#include <torvane/Image.h>
#include <torvane/LibraryBase.h>
#include <torvane/ObjectArrayMemberField.h>
#include <torvane/ObjectMemberField.h>
#include <torvane/PrimitiveMemberField.h>
#include <torvane/ReflectiveClass.h>
#include <torvane/String.h>

#include <list>
#include <string>
#include <vector>

namespace probe {

class LibProbe : public torvane::LibraryBase {
  TORVANE_LIBRARY(LibProbe)
 public:
  const char* getLibraryName() const override { return "probe"; }
  int getVersion() const override { return 1; }
  bool testVersion(int version) const override { return version == 1; }
};

// A class that is not reflective: no link may refer to it.
struct Plain {
  int value = 0;
};

class Holder : public torvane::Object {
  TORVANE_CLASS(Holder)
 public:
  PROBE_MEMBER_TYPE member{};
};

TORVANE_IMPLEMENT_LIBRARY(LibProbe)
TORVANE_IMPLEMENT_CLASS(Holder, torvane::Object, "probe::Holder", LibProbe)
TORVANE_FIELDS(Holder) { PROBE_FIELD_MACRO(member); }

}  // namespace probe
