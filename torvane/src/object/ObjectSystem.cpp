// ObjectSystem.cpp - the registry of classes, libraries and system hooks.
#include <torvane/ObjectSystem.h>

#include <torvane/ClassObject.h>
#include <torvane/FieldObject.h>
#include <torvane/LibraryBase.h>
#include <torvane/Object.h>
#include <torvane/SystemHookInterface.h>

namespace torvane {

namespace {

// Takes element `i` out of an unordered list (the last one takes its place).
template <class List>
void removeAt(List& list, unsigned int i) {
  const unsigned int last = list.getSize() - 1;
  if (i != last) list[i] = list[last];
  list.setSize(last);
}

}  // namespace

bool ObjectSystem::Comp::operator()(const char* a, const char* b) const {
  if (a == nullptr || b == nullptr) return a == nullptr && b != nullptr;
  return kesh::Platform::strcmp(a, b) < 0;
}

ObjectSystem::ObjectSystem() : _pHookChain(nullptr) {
  dprintf(1, "ObjectSystem : Start ObjectSystem\n");
}

ObjectSystem::~ObjectSystem() {
  // Every tree of classes, Object's first (it has id 1 when registered at all); a class whose
  // super class was never given is a root of its own.
  for (int i = 0; i < getNumClass(); ++i) {
    ClassObject* pClass = _classMap.getValue(i);
    if (pClass != nullptr && pClass->getSuperClass() == nullptr) unregisterClass(pClass);
  }
  for (int i = 0; i < getNumLibrary(); ++i) unregisterLibrary(_libraryMap.getKey(i));
  for (unsigned int i = 0; i < _retiredNames.getSize(); ++i) free(_retiredNames[i]);
  dprintf(1, "ObjectSystem : Finish ObjectSystem\n");
}

// ---- classes ---------------------------------------------------------------------------------

void ObjectSystem::registerClass(ClassObject* pClass, ClassObject* pSuperClass) {
  dprintf(3, "<< registerClass(%p, %p)\n", static_cast<void*>(pClass), static_cast<void*>(pSuperClass));
  KESH_ASSERT(pClass != 0);
  if (pClass == nullptr) return;
  if (pSuperClass != nullptr) {
    // A class already in a tree stays where it is: linking it again would loop the sibling list.
    KESH_ASSERT(pClass->getSuperClass() == 0);
    if (pClass->getSuperClass() == nullptr) ClassObject::associateClass(pSuperClass, pClass);
  }
  const int index = _classMap.find(pClass->getClassName());
  if (index < 0) {
    pClass->setClassId(getNumClass() + 1);
    _classMap.insert(pClass->getClassName(), pClass);
  } else if (_classMap.getValue(index) == nullptr) {
    // The name of an unregistered class: the new class takes over its entry and id.
    _classMap.setValue(index, pClass);
    pClass->setClassId(index + 1);
  }
  dprintf(3, ">> registerClass(%p = [%s], %p)\n", static_cast<void*>(pClass),
          pClass->getClassName() != nullptr ? pClass->getClassName() : "", static_cast<void*>(pSuperClass));
}

void ObjectSystem::unregisterClass(ClassObject* pClass) {
  KESH_ASSERT(pClass != 0);
  if (pClass == nullptr) return;
  dprintf(3, "<< unregisterClass(%p = [%s])\n", static_cast<void*>(pClass),
          pClass->getClassName() != nullptr ? pClass->getClassName() : "");
  pClass->unregisterFieldsRecursive();
  ClassObject* pSub = pClass->getFirstSubClass();
  while (pSub != nullptr) {
    ClassObject* pNext = pSub->getNextSubClass();
    unregisterClass(pSub);
    pSub = pNext;
  }
  if (pClass->getSuperClass() != nullptr) ClassObject::dissociateClass(pClass->getSuperClass(), pClass);
  for (unsigned int i = _sharedClasses.getSize(); i-- > 0;) {
    if (_sharedClasses[i].pClass != pClass) continue;
    if (*_sharedClasses[i].ppClass == pClass) *_sharedClasses[i].ppClass = nullptr;
    removeAt(_sharedClasses, i);
  }
  // The map keeps the entry (ids of the others stay) and orders its nodes by the name text:
  // the registry keeps that text, the entry no longer names a class.
  const int index = _classMap.find(pClass->getClassName());
  if (index >= 0 && _classMap.getValue(index) == pClass) {
    _classMap.setValue(index, nullptr);
    _retiredNames.append(pClass->_pClassName);
    pClass->_pClassName = nullptr;
  }
  delete pClass;
  dprintf(3, ">> unregisterClass(%p)\n", static_cast<void*>(pClass));
}

bool ObjectSystem::shareRegisteredClass(const char* name, const ClassObject* pSuperClass,
                                        const LibraryBase* pLibrary, ClassObject** ppClass) {
  KESH_ASSERT(ppClass != 0);
  ClassObject* pRegistered = getClassByName(name);
  if (pRegistered == nullptr || ppClass == nullptr) return false;
  const LibraryBase* pFirst = pRegistered->getLibrary();
  const char* library = pLibrary != nullptr ? pLibrary->getLibraryName() : nullptr;
  const char* first = pFirst != nullptr ? pFirst->getLibraryName() : nullptr;
  diagnosis(kesh::kWARNING,
            "ObjectSystem : class [%s] of library [%s] is registered already (library [%s]); this "
            "second registration is refused.\n",
            pRegistered->getClassName(), library != nullptr ? library : "???", first != nullptr ? first : "???");
  // Another module's copy of the same class has the same super class; a different class that
  // took the name stays unregistered in this module.
  if (pRegistered->getSuperClass() == pSuperClass) {
    *ppClass = pRegistered;
    SharedClass shared = {ppClass, pRegistered};
    _sharedClasses.append(shared);
  }
  return true;
}

ClassObject* ObjectSystem::getClassByName(const char* name) const {
  const int index = _classMap.find(name);
  return index >= 0 ? _classMap.getValue(index) : nullptr;
}

ClassObject* ObjectSystem::getClass(int index) const {
  if (index < 0 || index >= getNumClass()) return nullptr;
  return _classMap.getValue(index);
}

// ---- libraries -------------------------------------------------------------------------------

void ObjectSystem::registerLibrary(LibraryBase* pLibrary) {
  if (pLibrary == nullptr) return;
  const int index = _libraryMap.find(pLibrary);
  if (index < 0) {
    pLibrary->setLibraryId(getNumLibrary());
    _libraryMap.insert(pLibrary, pLibrary->getVersion());
  } else if (_libraryMap.getValue(index) == -1) {
    // A new library at the address of one that was unregistered (and deleted): it takes over
    // that entry and id instead of being taken for the old one.
    pLibrary->setLibraryId(index);
    _libraryMap.setValue(index, pLibrary->getVersion());
  }
}

void ObjectSystem::unregisterLibrary(LibraryBase* pLibrary) {
  if (pLibrary == nullptr) return;
  const int index = _libraryMap.find(pLibrary);
  if (index < 0 || _libraryMap.getValue(index) == -1) return;
  // Classes that named the library lose it rather than keep a pointer to a deleted object.
  for (int i = 0; i < getNumClass(); ++i) {
    ClassObject* pClass = _classMap.getValue(i);
    if (pClass != nullptr && pClass->getLibrary() == pLibrary) pClass->setLibrary(nullptr);
  }
  _libraryMap.setValue(index, -1);
  delete pLibrary;
}

const LibraryBase* ObjectSystem::getLibraryByName(const char* name) const {
  if (name == nullptr) return nullptr;
  for (int i = 0; i < getNumLibrary(); ++i) {
    if (_libraryMap.getValue(i) == -1) continue;
    const LibraryBase* pLibrary = _libraryMap.getKey(i);
    const char* libraryName = pLibrary->getLibraryName();
    if (libraryName != nullptr && strcmp(libraryName, name) == 0) return pLibrary;
  }
  return nullptr;
}

const LibraryBase* ObjectSystem::getLibrary(int index) const {
  if (index < 0 || index >= getNumLibrary() || _libraryMap.getValue(index) == -1) return nullptr;
  return _libraryMap.getKey(index);
}

// ---- system hooks ----------------------------------------------------------------------------

bool ObjectSystem::addSystemHook(SystemHookInterface* pFunc) {
  KESH_ASSERT(pFunc != 0);
  if (pFunc == nullptr) return false;
  for (SystemHookInterface* p = _pHookChain; p != nullptr; p = p->_pNextChain) {
    if (p == pFunc) return false;  // a second entry would close the chain into a loop
  }
  pFunc->_pNextChain = _pHookChain;
  _pHookChain = pFunc;
  return true;
}

bool ObjectSystem::removeSystemHook(SystemHookInterface* pFunc) {
  KESH_ASSERT(pFunc != 0);
  if (pFunc == nullptr) return false;
  if (_pHookChain == pFunc) {
    _pHookChain = pFunc->_pNextChain;
  } else {
    SystemHookInterface* pPrev = _pHookChain;
    while (pPrev != nullptr && pPrev->_pNextChain != pFunc) pPrev = pPrev->_pNextChain;
    if (pPrev == nullptr) return false;
    KESH_ASSERT(pPrev->getNextChain() == pFunc);
    pPrev->_pNextChain = pFunc->_pNextChain;
  }
  pFunc->_pNextChain = nullptr;
  return true;
}

void ObjectSystem::_callHooks(const Object* pObject, OpeType type) {
  SystemHookInterface* p = _pHookChain;
  while (p != nullptr) {
    SystemHookInterface* pNext = p->_pNextChain;  // a hook may take itself out of the chain
    p->hook(pObject, type);
    p = pNext;
  }
}

// ---- dump ------------------------------------------------------------------------------------

void ObjectSystem::dump() const {
  const int index = _classMap.find("torvane::Object");
  const ClassObject* pObjectClass = index >= 0 ? _classMap.getValue(index) : nullptr;
  if (pObjectClass != nullptr) _dumpClass(pObjectClass, 0);
}

void ObjectSystem::_dumpClass(const ClassObject* pClass, int depth) const {
  for (int i = 0; i < depth; ++i) printf("  ");
  printf("+ [ %s ] :", pClass->getClassName() != nullptr ? pClass->getClassName() : "(null)");
  const LibraryBase* pLibrary = pClass->getLibrary();
  if (pLibrary != nullptr) {
    const char* name = pLibrary->getLibraryName();
    printf(" <%s : ver.%d> :", name != nullptr ? name : "(null)", pLibrary->getVersion());
  } else {
    printf(" ??? :");
  }
  for (const FieldObject* f = pClass->getFirstField(); f != nullptr; f = f->getNextField()) {
    printf(" (%s %s)", f->getFieldName() != nullptr ? f->getFieldName() : "(null)",
           f->getTypeName() != nullptr ? f->getTypeName() : "(null)");
  }
  printf("\n");
  for (const ClassObject* p = pClass->getFirstSubClass(); p != nullptr; p = p->getNextSubClass()) {
    _dumpClass(p, depth + 1);
  }
}

}  // namespace torvane
