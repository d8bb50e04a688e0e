// SharedClasses.cpp - the class shapes::Shape, linked into the duplicate-class test program and
// also built as the plug-in "shapes.tll" beside it, as a program that links its classes and keeps
// their plug-in beside it does. Both modules hold their own copy of the class; the plug-in's
// registration comes second.
#include "SharedClasses.h"

#include <torvane/ObjectMemberField.h>
#include <torvane/PrimitiveMemberField.h>

namespace shapes {

TORVANE_IMPLEMENT_CLASS(Shape, torvane::Object, "shapes::Shape", torvane::Libtorvane)
TORVANE_FIELDS(Shape) {
  TORVANE_PRIMITIVE(_nCorners);
  TORVANE_PRIMITIVE(_name);
  TORVANE_LINK(_pNext);
}
TORVANE_REGISTER_CLASS(Shape)

}  // namespace shapes

extern "C" const torvane::ClassObject* sharedShapeClass() { return shapes::Shape::getClassObject(); }
extern "C" torvane::Object* sharedShapeCreate(int corners, const char* name) {
  shapes::Shape* pShape = shapes::Shape::_create();
  if (pShape == nullptr) return nullptr;
  pShape->_nCorners = corners;
  pShape->_name.set(name);
  return pShape;
}
