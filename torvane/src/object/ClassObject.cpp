// ClassObject.cpp - the class descriptor: factory, class tree, copies and field list.
#include <torvane/ClassObject.h>

#include <torvane/FieldObject.h>
#include <torvane/Libtorvane.h>
#include <torvane/Object.h>
#include <torvane/ObjectSystem.h>
#include <torvane/ReflectiveClass.h>

namespace torvane {

// _pLibrary comes from Libtorvane::getLibrary, which registers the library on its first use and
// stays null when the registry refuses it.
ClassObject::ClassObject(const char* className)
    : _pClassName(nullptr),
      _nClassId(0),
      _pLibrary(Libtorvane::getLibrary()),
      _pSuperClass(nullptr),
      _pFirstSubClass(nullptr),
      _pNextSubClass(nullptr),
      _pFirstField(nullptr) {
  setClassName(className);
  // The plan built here only sees this class without a super class or fields; associateClass and
  // registerField rebuild it when those arrive.
  _fieldPlan.build(this);
}

ClassObject::~ClassObject() {
  // Frees the copy of the name that setClassName keeps.
  setClassName(nullptr);
  // Only Object's own class object makes Object unregistered; the class objects of other
  // classes leave it alone.
  if (Object::__pClassObject == this) Object::unregisterClass();
}

// ---- virtual operations ----------------------------------------------------------------------

Core::Requirement ClassObject::getClassRequirement() const { return Core::kREQUIRED; }

bool ClassObject::isConcrete() const { return true; }

const Object* ClassObject::dynamicCast(const Object* pObject) const { return pObject; }

Object* ClassObject::dynamicCast(Object* pObject) const { return pObject; }

// `file` and `line` only reach the tracking allocation and the debug print.
Object* ClassObject::_create(const char* file, int line) const {
  (void)file;  // both unused in the plain release build
  (void)line;
#if KESH_TRACKING
  Object* pObject = new (file, line, "Object") Object;
#else
  Object* pObject = new Object;
#endif
  // Stamping the object with this class object is what getRTTI, destroy and the copy functions
  // read later.
  setRTTI(pObject);
  TORVANE_DPRINTF(3, "+ %p <Object> created. (%s, line %d)\n", static_cast<void*>(pObject),
          file != nullptr ? file : "", line);
  return pObject;
}

Object* ClassObject::_create() const {
  Object* pObject = new Object;
  setRTTI(pObject);
  TORVANE_DPRINTF(3, "+ %p <Object> created.\n", static_cast<void*>(pObject));
  return pObject;
}

// A null object is ignored; preDestroy runs while the object is still whole, before delete.
void ClassObject::destroy(Object* pObject) const {
  if (pObject == nullptr) return;
  TORVANE_DPRINTF(3, "- %p <Object> to delete.\n", static_cast<void*>(pObject));
  pObject->preDestroy();
  delete pObject;
}

// Fields whose cultivate and uncultivate do nothing are left out (see needsCultivation).
void ClassObject::cultivate(Object* pObject) const {
  // _cultivatedFields holds only this class's own fields whose needsCultivation is true, in list
  // order; _rebuildFieldPlans refills it.
  for (unsigned int i = 0; i < _cultivatedFields.getSize(); ++i) {
    _cultivatedFields[i]->cultivate(pObject);
  }
}

void ClassObject::uncultivate(Object* pObject) const {
  for (unsigned int i = 0; i < _cultivatedFields.getSize(); ++i) {
    _cultivatedFields[i]->uncultivate(pObject);
  }
}

void ClassObject::registerFields() {}

// The class is stamped first, then the fields of the list are cultivated on the object.
void ClassObject::_cultivateNew(Object* pObject) const {
  setRTTI(pObject);
  cultivate(pObject);
}

// ---- name ------------------------------------------------------------------------------------

void ClassObject::setClassName(const char* className) {
  // The old copy is freed first, so a null `className` simply clears the name.
  if (_pClassName != nullptr) {
    free(_pClassName);
    _pClassName = nullptr;
  }
  if (className == nullptr) return;
  const size_t length = strlen(className);
  // The block holds the terminator too: "Foo" takes 4 bytes.
  _pClassName = static_cast<char*>(KESH_MALLOC(static_cast<unsigned int>(length + 1), "(class_name)"));
  memcpy(_pClassName, className, static_cast<unsigned int>(length + 1));
}

void ClassObject::setTemplateClassName(const char* name, const char* argument) {
  if (name == nullptr) name = "";
  if (argument == nullptr) argument = "";
  // "%s<%s>" of any length: the block is sized to the texts.
  const size_t nameLength = strlen(name);
  const size_t argumentLength = strlen(argument);
  // Two brackets plus the terminator: name "Array" with argument "int" gives 5 + 3 + 3 = 11 bytes
  // for "Array<int>". Null pieces count as empty, so two nulls give "<>".
  const size_t size = nameLength + argumentLength + 3;
  char* text = static_cast<char*>(KESH_MALLOC(static_cast<unsigned int>(size), "(class_name)"));
  memcpy(text, name, static_cast<unsigned int>(nameLength));
  text[nameLength] = '<';
  memcpy(text + nameLength + 1, argument, static_cast<unsigned int>(argumentLength));
  text[nameLength + 1 + argumentLength] = '>';
  text[size - 1] = 0;
  // The text is built before the old name is freed, so `name` or `argument` may point into the
  // current class name.
  setClassName(nullptr);
  _pClassName = text;
}

void ClassObject::setRTTI(Object* pObject) const { pObject->_pRTTI = this; }

// ---- class tree ------------------------------------------------------------------------------

bool ClassObject::isSuperClassOf(const ClassObject* pClassObject) const {
  // The walk starts at the argument's super class, so a class is never its own super class; a null
  // argument gives false.
  if (pClassObject == nullptr) return false;
  for (const ClassObject* p = pClassObject->_pSuperClass; p != nullptr; p = p->_pSuperClass) {
    if (p == this) return true;
  }
  return false;
}

void ClassObject::associateClass(ClassObject* super, ClassObject* sub) {
  KESH_ASSERT(super != 0 && sub != 0);
  sub->_pSuperClass = super;
  // The sub class goes to the head of the super class's list of sub classes, so the newest sub
  // class comes first.
  sub->_pNextSubClass = super->_pFirstSubClass;
  super->_pFirstSubClass = sub;
  // The sub class's plan, and those of its own sub classes, take in the super class's fields as
  // new levels.
  sub->_rebuildFieldPlans();
}

void ClassObject::dissociateClass(ClassObject* super, ClassObject* sub) {
  KESH_ASSERT(super != 0 && sub != 0);
  ClassObject** link = &super->_pFirstSubClass;
  ClassObject* co = *link;
  // Walking the link pointers lets the head and an inner entry be unlinked by the same assignment.
  while (co != nullptr && co != sub) {
    link = &co->_pNextSubClass;
    co = *link;
  }
  KESH_ASSERT(co != 0);
  // A `sub` that is not among the sub classes of `super` leaves everything unchanged.
  if (co == nullptr) return;
  *link = sub->_pNextSubClass;
  sub->_pSuperClass = nullptr;
  sub->_pNextSubClass = nullptr;
  sub->_rebuildFieldPlans();
}

// A plan covers this class and all its super classes, so every sub class below is rebuilt as well,
// depth first.
void ClassObject::_rebuildFieldPlans() {
  _fieldPlan.build(this);
  _cultivatedFields.setSize(0);
  for (const FieldObject* p = _pFirstField; p != nullptr; p = p->getNextField()) {
    if (p->needsCultivation()) _cultivatedFields.append(p);
  }
  for (ClassObject* pSub = _pFirstSubClass; pSub != nullptr; pSub = pSub->_pNextSubClass) {
    pSub->_rebuildFieldPlans();
  }
}

// ---- copies ----------------------------------------------------------------------------------

void ClassObject::_copy(Object* pDst, const Object* pSrc, bool deep) {
  KESH_ASSERT(pDst != 0 && pSrc != 0);
  if (pDst == nullptr || pSrc == nullptr) return;
  KESH_ASSERT(pDst->isIdenticalWith( pSrc ));
  const ClassObject* pClassObject = pSrc->getRTTI();
  KESH_ASSERT(pClassObject != 0);
  // Fields reach into both objects as instances of the source's class: other builds copy
  // nothing between objects of different classes.
  if (!pDst->isIdenticalWith(pSrc) || pClassObject == nullptr) return;
  // Each level from the source's class up to the root copies its own fields, so inherited fields
  // are copied too; userCopy then runs once after all of them.
  for (const ClassObject* c = pClassObject; c != nullptr; c = c->_pSuperClass) {
    for (const FieldObject* f = c->_pFirstField; f != nullptr; f = f->getNextField()) {
      if (deep) {
        f->deepCopy(pDst, pSrc);
      } else {
        f->shallowCopy(pDst, pSrc);
      }
    }
  }
  pDst->userCopy(pSrc);
}

void ClassObject::deepCopy(Object* pDst, const Object* pSrc) { _copy(pDst, pSrc, true); }

void ClassObject::shallowCopy(Object* pDst, const Object* pSrc) { _copy(pDst, pSrc, false); }

Object* ClassObject::clone(const Object* pSource, bool deep) {
  if (pSource == nullptr || pSource->getRTTI() == nullptr) return nullptr;
  // The copy is created by the source's own class object, so it carries the same class as the
  // source before _copy compares them.
  Object* pCopy = pSource->getRTTI()->_create("(cloned object)", 0);
  if (pCopy == nullptr) return nullptr;
  _copy(pCopy, pSource, deep);
  return pCopy;
}

// ---- field list ------------------------------------------------------------------------------

void ClassObject::registerField(FieldObject* pFieldObject) {
  KESH_ASSERT(pFieldObject != 0);
  if (pFieldObject == nullptr) return;
  KESH_ASSERT(pFieldObject->getRootClass() == 0);
  KESH_ASSERT(pFieldObject->getNextField() == 0);
  // A descriptor already in a list stays there: linking it twice would join two lists.
  if (pFieldObject->getRootClass() != nullptr || pFieldObject->getNextField() != nullptr) return;
  pFieldObject->setRootClass(this);
  // Appending at the end keeps the fields in registration order, at the cost of a walk of the
  // list.
  if (_pFirstField == nullptr) {
    _pFirstField = pFieldObject;
  } else {
    FieldObject* pLast = _pFirstField;
    while (pLast->getNextField() != nullptr) pLast = pLast->getNextField();
    pLast->setNextField(pFieldObject);
  }
  // The plans of this class and of its sub classes change with the list, so they are rebuilt.
  _rebuildFieldPlans();
}

void ClassObject::unregisterField(FieldObject* pFieldObject) {
  KESH_ASSERT(pFieldObject->getRootClass() == this);
  if (pFieldObject == nullptr) return;
  // The head is unlinked without a walk; the descriptor's root class is left as it is.
  if (_pFirstField == pFieldObject) {
    _pFirstField = pFieldObject->getNextField();
    pFieldObject->setNextField(nullptr);
    _rebuildFieldPlans();
    return;
  }
  // A descriptor not in this list leaves the list and the plans unchanged.
  for (FieldObject* p = _pFirstField; p != nullptr; p = p->getNextField()) {
    if (p->getNextField() == pFieldObject) {
      p->setNextField(pFieldObject->getNextField());
      pFieldObject->setNextField(nullptr);
      _rebuildFieldPlans();
      return;
    }
  }
}

namespace {

// Whether a descriptor of some registered class still is an instance of `pFieldClass`.
bool isFieldClassInUse(const ObjectSystem* pSystem, const ClassObject* pFieldClass) {
  // Every field of every registered class is compared, so the cost grows with all fields of the
  // registry.
  for (int i = 0; i < pSystem->getNumClass(); ++i) {
    const ClassObject* pClass = pSystem->getClass(i);
    if (pClass == nullptr) continue;
    for (const FieldObject* f = pClass->getFirstField(); f != nullptr; f = f->getNextField()) {
      if (f->getRTTI() == pFieldClass) return true;
    }
  }
  return false;
}

}  // namespace

void ClassObject::unregisterFields() {
  // The next descriptor is read before unlink, which may destroy the current one.
  FieldObject* pField = _pFirstField;
  while (pField != nullptr) {
    FieldObject* pNext = pField->getNextField();
    // The descriptor's class is read before unlink, since the descriptor may be gone afterwards.
    ClassObject* pFieldClass = const_cast<ClassObject*>(pField->getRTTI());
    // A link count of 1 means this class's list holds the only link left.
    const bool last = pField->getLinkCount() == 1;
    if (!last) {
      // Somebody else still links the descriptor: it leaves the list and this class now, and
      // it keeps its own class.
      unregisterField(pField);
      // unregisterField leaves the root class set, so it is cleared here by hand.
      pField->setRootClass(nullptr);
    }
    pField->unlink();  // normally its last link: it leaves the list in its preDestroy
    // The descriptor's class goes with it, unless another descriptor still is one of its
    // instances (a field class written for several members): it goes with the last of them.
    ObjectSystem* pSystem = Object::getObjectSystem();
    // After its last unlink the descriptor has left the list through its preDestroy, so the scan
    // counts only the other descriptors of that class.
    if (last && pFieldClass != nullptr && pSystem != nullptr &&
        !isFieldClassInUse(pSystem, pFieldClass)) {
      pSystem->unregisterClass(pFieldClass);
    }
    pField = pNext;
  }
}

void ClassObject::unregisterFieldsRecursive() {
  // The next sub class is read before the recursion; sub classes lose their fields before this
  // class loses its own.
  ClassObject* pSub = _pFirstSubClass;
  while (pSub != nullptr) {
    ClassObject* pNext = pSub->_pNextSubClass;
    pSub->unregisterFieldsRecursive();
    pSub = pNext;
  }
  unregisterFields();
}

FieldObject* ClassObject::getFieldByName(const char* fieldName) const {
  KESH_ASSERT(fieldName != 0);
  if (fieldName == nullptr) return nullptr;
  for (FieldObject* p = _pFirstField; p != nullptr; p = p->getNextField()) {
    // Only this class's own list is searched, first match wins; descriptors without a name are
    // skipped.
    if (p->getFieldName() != nullptr && strcmp(p->getFieldName(), fieldName) == 0) return p;
  }
  return nullptr;
}

}  // namespace torvane
