// Object.cpp - links, hooks, class queries and the registry statics of Object.
#include <torvane/Object.h>

#include <torvane/ClassObject.h>
#include <torvane/ObjectSystem.h>
#include <torvane/ReflectiveClass.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace torvane {

namespace {

// Objects whose last link went while another object of the same thread was being destroyed
// (a destructor unlinking its targets): the outermost destruction destroys them one after the
// other, so the depth of the stack never follows a chain of counted links. The list is
// bookkeeping of the library, kept in the C library's heap so that it never shows among the
// tracked blocks of a program.
struct PendingDestructions {
  bool bActive;
  unsigned int nCount;
  unsigned int nCapacity;
  Object** pHeap;
  Object* inlineItems[32];

  Object** items() { return pHeap != nullptr ? pHeap : inlineItems; }

  // False when the list cannot grow: the caller then destroys the object at once.
  bool push(Object* pObject) {
    if (nCount == nCapacity) {
      const unsigned int capacity = nCapacity * 2;
      Object** pBlock = static_cast<Object**>(std::realloc(pHeap, capacity * sizeof(Object*)));
      if (pBlock == nullptr) return false;
      if (pHeap == nullptr) std::memcpy(pBlock, inlineItems, sizeof(inlineItems));
      pHeap = pBlock;
      nCapacity = capacity;
    }
    items()[nCount++] = pObject;
    return true;
  }
};

thread_local PendingDestructions t_pending = {false, 0, 32, nullptr, {}};

}  // namespace

ClassObject* Object::__pClassObject = nullptr;
ObjectSystem* Object::__pObjectSystem = nullptr;

Object::~Object() {}

void Object::postCreate() {}
void Object::preDestroy() {}
bool Object::postDeserialize(int) { return true; }
void Object::preSerialize() {}
void Object::userCopy(const Object*) {}

void Object::_destroy() {
  PendingDestructions& pending = t_pending;
  if (pending.bActive) {
    if (!pending.push(this)) _destroyNow();  // no room to defer: destroy at once
    return;
  }
  pending.bActive = true;
  _destroyNow();
  while (pending.nCount > 0) pending.items()[--pending.nCount]->_destroyNow();
  std::free(pending.pHeap);
  pending.pHeap = nullptr;
  pending.nCapacity = 32;
  pending.bActive = false;
}

void Object::_destroyNow() {
  if (_pRTTI != nullptr) {
    _pRTTI->destroy(this);
    return;
  }
  // An object no class object stamped: the same steps without one.
  TORVANE_DPRINTF(3, "- %p <Object> to delete.\n", static_cast<void*>(this));
  preDestroy();
  delete this;
}

void Object::_failLinkCount(const char* file, int line) const {
  const char* name = nullptr;
  if (__pObjectSystem != nullptr && _pRTTI != nullptr) {
    // Compared before it is read: only a registered class object is trusted for its name.
    for (int i = 0; i < __pObjectSystem->getNumClass() && name == nullptr; ++i) {
      if (__pObjectSystem->getClass(i) == _pRTTI) name = _pRTTI->getClassName();
    }
  }
  char text[320];
  std::snprintf(text, sizeof(text), "__nRef > 0 (class %s)",
                name != nullptr ? name : _pRTTI == nullptr ? "none" : "unknown, the object may be destroyed");
  kesh::Platform::_assert_fail(text, file, line);
}

Object* Object::clone(bool deep) const { return ClassObject::clone(this, deep); }

const char* Object::getClassName() const {
  return _pRTTI != nullptr ? _pRTTI->getClassName() : nullptr;
}

bool Object::isSuperClassOf(const ClassObject* pClassObject) const {
  return _pRTTI != nullptr && _pRTTI->isSuperClassOf(pClassObject);
}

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

void Object::registerClass() {
  if (__pClassObject != nullptr) return;
  KESH_ASSERT("no ObjectSystem" && __pObjectSystem != 0);
  if (__pObjectSystem == nullptr) return;
  __pClassObject = KESH_NEW("(class Object)") ClassObject("torvane::Object");
  __pObjectSystem->registerClass(__pClassObject, nullptr);
}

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
