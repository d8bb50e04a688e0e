// Object.h - Object, the base of every reflective object of the object library.
//
// An Object is shared through counted links: it starts with one link (its creator's), link()
// adds one, unlink() drops one and the last unlink destroys the object through its class
// descriptor (preDestroy, then the virtual destructor). Every link and unlink is first shown to
// the system hooks of the registry, so a tool can watch the life of every object.
//
// Each object knows its class descriptor (getRTTI). Objects of classes written after the
// reflective class pattern (ReflectiveClass.h) are stamped by their constructors, each level
// with its own class so that the most derived one stays; a plain Object is stamped by the class
// object that creates it. The registry itself (ObjectSystem) is
// created, returned and deleted by the statics at the end of the class.
#pragma once

#include <torvane/NonCopyable.h>
#include <torvane/ObjectSystem.h>

namespace torvane {

class ClassObject;

class ObjectDatabase;

class TORVANE_API Object : public NonCopyable {
  friend class ClassObject;
  friend class ObjectDatabase;

 public:
  // ---- life-cycle hooks, in the order of their slots ---------------------------------------------
  // Run on a freshly created object before anything else is set on it. No creation path of the
  // library calls it: a class author's creation code does.
  virtual void postCreate();
  // Run by ClassObject::destroy just before the object is deleted.
  virtual void preDestroy();
  // Run by the readers on every restored object with the version of its library recorded in the
  // stream; false rejects the whole read. The base answers true.
  virtual bool postDeserialize(int version);
  // Run by the writers on each object just before it is written.
  virtual void preSerialize();
  // Run at the end of a deep or shallow copy into this object, so that a class can copy what its
  // field descriptors do not describe. `source` is of this object's class.
  virtual void userCopy(const Object* source);

  // ---- links -------------------------------------------------------------------------------------
  int getLinkCount() const { return __nRef; }

  // Shows the link to the system hooks, then adds it.
  void link() {
    if (__pObjectSystem != nullptr) __pObjectSystem->callSystemHook(this, ObjectSystem::kLINK);
    ++__nRef;
  }
  // Shows the unlink to the system hooks, then drops one link; the last one destroys the object
  // (the object must not be used after that). Objects released by that destruction are
  // destroyed one after the other, not nested, so a chain of counted links of any length is
  // released on a bounded stack. Requires a live object (link count above 0); the debug
  // build's assertion names the object's class ("__nRef > 0 (class demo::Node)").
  void unlink() {
    if (__pObjectSystem != nullptr) __pObjectSystem->callSystemHook(this, ObjectSystem::kUNLINK);
#if KESH_DEBUG
    if (!(__nRef > 0)) _failLinkCount(__FILE__, __LINE__);
#endif
    if (--__nRef == 0) _destroy();
  }

  // A copy of this object made by its class object (ClassObject::clone): with link count 1,
  // fields copied deep or shallow. Null when the class cannot create instances.
  Object* clone(bool deep) const;

  // ---- class -------------------------------------------------------------------------------------
  // The class descriptor; null only for an object that no class object has stamped.
  const ClassObject* getRTTI() const { return _pRTTI; }
  // The class's name; null when the object has no class.
  const char* getClassName() const;

  // This object's class is a proper ancestor of the given class (or of the object's class).
  // False for null and for an object without class.
  bool isSuperClassOf(const ClassObject* pClassObject) const;
  bool isSuperClassOf(const Object* pObject) const;
  // This object's class is the given class or descends from it. False for null.
  bool isSubClassOf(const ClassObject* pClassObject) const;
  bool isSubClassOf(const Object* pObject) const;
  // Both have the same class pointer.
  bool isIdenticalWith(const ClassObject* pClassObject) const { return _pRTTI == pClassObject; }
  bool isIdenticalWith(const Object* pObject) const {
    return pObject != nullptr && _pRTTI == pObject->_pRTTI;
  }

  // ---- statics of the reflective class pattern ---------------------------------------------------
  // Every object is an Object: the argument itself.
  static Object* dynamicCast(Object* pObject) { return pObject; }
  static const Object* dynamicCast(const Object* pObject) { return pObject; }
  // Object's class object; asserts that Object is registered.
  static ClassObject* getClassObject();
  // Created through Object's class object (a plain Object, link count 1).
  static Object* _create();
  static Object* _create(const char* file, int line);
  // Creates Object's class object "torvane::Object" and registers it (no super class, no
  // fields) unless it exists. Requires the registry.
  static void registerClass();
  // Forgets Object's class object (the registry deletes it).
  static void unregisterClass() { __pClassObject = nullptr; }

  // ---- the registry ------------------------------------------------------------------------------
  // Creates the single registry; requires that none exists.
  static void initializeObjectSystem();
  // Deletes the registry with every class object, field descriptor and library it holds;
  // requires that it exists.
  static void terminateObjectSystem();
  // The registry, null while none exists.
  static ObjectSystem* getObjectSystem() { return __pObjectSystem; }

 protected:
  // Link count 1, no class.
  Object() : __nRef(1), __nDatabaseSlot(-1), _pRTTI(nullptr) {}
  virtual ~Object();

 private:
  // The last unlink. Destroys through the class object (or directly when there is none); an
  // object whose last link goes while another destruction runs on this thread is destroyed
  // when that one has finished, before the outermost unlink returns.
  void _destroy();
  void _destroyNow();
  // The failed assertion "__nRef > 0" of unlink, with the class's name when the object's class
  // pointer is one of the registry's classes (an object already destroyed may hold anything).
  void _failLinkCount(const char* file, int line) const;

  int __nRef;                  // link count; 1 from construction
  // The object's id in the one ObjectDatabase that claimed it (the first to add it while no
  // other held a claim), -1 when none did: that database finds the object's id here without a
  // table lookup. Kept and cleared by ObjectDatabase only; it fills the padding after the link
  // count, so objects are no larger for it.
  int __nDatabaseSlot;
  const ClassObject* _pRTTI;   // the class descriptor, null until stamped

  static ClassObject* __pClassObject;    // Object's class object, null while not registered
  static ObjectSystem* __pObjectSystem;  // the registry, null while none exists
};

}  // namespace torvane
