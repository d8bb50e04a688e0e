// Object.cpp - links, hooks, class queries and the registry statics of Object.
#include <torvane/Object.h>

#include <torvane/ClassObject.h>
#include <torvane/ObjectSystem.h>
#include <torvane/ReflectiveClass.h>

namespace torvane {

// Set once by registerClass and handed out by getClassObject, which asserts that it is set; both
// _create overloads go through it.
ClassObject* Object::__pClassObject = nullptr;
ObjectSystem* Object::__pObjectSystem = nullptr;

Object::~Object() {}

void Object::postCreate() {}
void Object::preDestroy() {}
bool Object::postDeserialize(int) { return true; }
void Object::preSerialize() {}
void Object::userCopy(const Object*) {}

// An object stamped with a class object leaves its destruction to that class object's destroy;
// only an unstamped one is torn down here, with preDestroy running before delete.
void Object::_destroy() {
  if (_pRTTI != nullptr) {
    _pRTTI->destroy(this);
    return;
  }
  // An object no class object stamped: the same steps without one.
  TORVANE_DPRINTF(3, "- %p <Object> to delete.\n", static_cast<void*>(this));
  preDestroy();
  delete this;
}

Object* Object::clone(bool deep) const { return ClassObject::clone(this, deep); }

// Unstamped objects have no class name and give null.
const char* Object::getClassName() const {
  return _pRTTI != nullptr ? _pRTTI->getClassName() : nullptr;
}

bool Object::isSuperClassOf(const ClassObject* pClassObject) const {
  return _pRTTI != nullptr && _pRTTI->isSuperClassOf(pClassObject);
}

// Compares through the argument's class object, so a null argument or an unstamped one gives
// false.
bool Object::isSuperClassOf(const Object* pObject) const {
  return pObject != nullptr && isSuperClassOf(pObject->_pRTTI);
}

bool Object::isSubClassOf(const ClassObject* pClassObject) const {
  return _pRTTI != nullptr && pClassObject != nullptr && _pRTTI->isSubClassOf(pClassObject);
}

bool Object::isSubClassOf(const Object* pObject) const {
  return pObject != nullptr && isSubClassOf(pObject->_pRTTI);
}

ClassObject* Object::getClassObject() {
  KESH_ASSERT("class not registrated ?" && __pClassObject != 0);
  return __pClassObject;
}

Object* Object::_create() { return getClassObject()->_create(); }

Object* Object::_create(const char* file, int line) { return getClassObject()->_create(file, line); }

// Does nothing once registered; initializeObjectSystem must come first, and without a registry it
// returns leaving __pClassObject null, so a later getClassObject asserts.
void Object::registerClass() {
  if (__pClassObject != nullptr) return;
  KESH_ASSERT("no ObjectSystem" && __pObjectSystem != 0);
  if (__pObjectSystem == nullptr) return;
  __pClassObject = KESH_NEW("(class Object)") ClassObject("torvane::Object");
  __pObjectSystem->registerClass(__pClassObject, nullptr);
}

// Creates the one registry; a second call asserts and otherwise leaves the existing one in place.
void Object::initializeObjectSystem() {
  KESH_ASSERT(__pObjectSystem == 0);
  if (__pObjectSystem != nullptr) return;
  __pObjectSystem = KESH_NEW("(ObjectSystem)") ObjectSystem;
}

void Object::terminateObjectSystem() {
  KESH_ASSERT(__pObjectSystem != 0);
  if (__pObjectSystem == nullptr) return;
  // The registry stays reachable while it takes itself apart (libraries unregister through it).
  delete __pObjectSystem;
  __pObjectSystem = nullptr;
}

}  // namespace torvane
