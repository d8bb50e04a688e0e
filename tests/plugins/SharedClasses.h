// SharedClasses.h - the class of the duplicate-class test: linked into the test program and built
// as the plug-in "shapes.tll" beside it (see SharedClasses.cpp).
#pragma once

#include <torvane/Libtorvane.h>
#include <torvane/Object.h>
#include <torvane/ReflectiveClass.h>
#include <torvane/String.h>

namespace shapes {

class Shape : public torvane::Object {
  TORVANE_CLASS(Shape)
 public:
  int _nCorners = 0;
  torvane::String _name;
  Shape* _pNext = nullptr;
};

}  // namespace shapes

// What a module's own code sees of the class: its class object, and a new instance asked for
// through the module's copy of the class (with the corners and name given).
// (Visible to dlsym: the kit builds with hidden symbols by default.)
extern "C" __attribute__((visibility("default"))) const torvane::ClassObject* sharedShapeClass();
extern "C" __attribute__((visibility("default"))) torvane::Object* sharedShapeCreate(int corners, const char* name);
