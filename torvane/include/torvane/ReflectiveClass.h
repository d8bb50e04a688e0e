// ReflectiveClass.h - macros that write the reflective class pattern.
//
// A reflective class T consists of three pieces:
//   T itself         its static class pointer and the statics around it (getClassObject,
//                    registerClass, unregisterClass, _create, dynamicCast, getFirstField,
//                    getFieldByName), and constructors / destructors that stamp each instance
//                    with T's class and let T's field descriptors prepare and release their
//                    members in it;
//   TClass           the class-object class: names the class, sets its library, creates T,
//                    and describes T's fields in registerFields;
//   TRegister        a static SelfRegister object that registers T when the module is loaded
//                    (queued until the registry exists).
// These macros write all three, so a class author writes only the fields. In the header:
//
//   class Node : public torvane::Object {
//     TORVANE_CLASS(Node)                      // or TORVANE_ABSTRACT_CLASS(Node)
//    public:
//     int _nValue = 0;                          // plain members: default initializers
//     Node* _pNext = nullptr;                   // described below
//     torvane::Extensible<Node*, 4> _children;  // described below
//   };
//
// and in the source (inside the class's namespace):
//
//   TORVANE_IMPLEMENT_CLASS(Node, torvane::Object, "demo::Node", LibDemo)
//   TORVANE_FIELDS(Node) {
//     TORVANE_LINK(_pNext);                     // counted link
//     TORVANE_LINK_ARRAY(_children);            // array of counted links
//   }
//   TORVANE_REGISTER_CLASS(Node)                // self-registration at load time
//
// The field macros (see ObjectMemberField.h and ObjectArrayMemberField.h) create one descriptor
// per member, in the order written, each an instance of its own concrete field class.
//
// A class that needs a constructor or destructor of its own uses TORVANE_CLASS_STATICS and
// writes them, calling T::_cultivateLevel(this) at the end of the constructor body and
// T::_uncultivateLevel(this) at the start of the destructor body.
//
// The class's short name (the macro argument) appears in the tracked comment "(class Node)" of
// its class object, as the tracked comment "Node" of every instance (so a leak report names the
// class, and for Node::_create() the calling source file and line), in the creation trace and
// in the abstract-class assertions; the qualified
// name (a text) is the class's name in the registry and in stored graphs.
#pragma once

#include <torvane/ClassObject.h>
#include <torvane/Object.h>
#include <torvane/SelfRegister.h>

#include <cstddef>
#include <cstdint>

// A debug assertion that always fails, printing `text` itself.
#if KESH_DEBUG
#define TORVANE_ASSERT_FAIL(text) ((void)::kesh::Platform::_assert_fail(text, __FILE__, __LINE__))
#else
#define TORVANE_ASSERT_FAIL(text) ((void)0)
#endif

// A debug line at `level`; the plain release build has no debug levels and drops the call.
#if KESH_TRACKING
#define TORVANE_DPRINTF(...) ::kesh::Platform::dprintf(__VA_ARGS__)
#else
#define TORVANE_DPRINTF(...) ((void)0)
#endif

// The class pointer's value while the class object is being made.
#define TORVANE_CLASS_IN_PROGRESS (reinterpret_cast<::torvane::ClassObject*>(~static_cast<uintptr_t>(0)))

// ---- in the class body -------------------------------------------------------------------------

// The statics of T. Leaves the access at private.
#define TORVANE_CLASS_STATICS(T)                                                                 \
 public:                                                                                         \
  friend class T##Class;                                                                         \
  /* T's class object; asserts that T is registered. */                                          \
  static ::torvane::ClassObject* getClassObject() {                                             \
    KESH_ASSERT("class not registrated ?" && __pClassObject != 0);                              \
    return __pClassObject;                                                                       \
  }                                                                                              \
  /* Registers the super classes, then T (with its fields) unless it is registered. */          \
  static void registerClass();                                                                   \
  /* Forgets T's class object (the registry deletes it). */                                      \
  static void unregisterClass() { __pClassObject = nullptr; }                                   \
  /* A new T with link count 1; null for an abstract T. The tracker records the source file */ \
  /* and line of the call (or the ones given) with the class name as comment. */                \
  static T* _create(const char* file = __builtin_FILE(), int line = __builtin_LINE()) {         \
    return static_cast<T*>(getClassObject()->_create(file, line));                              \
  }                                                                                              \
  /* Every allocation of a T is labelled with the class name, a plain new T too (with the */    \
  /* place of this declaration); the other forms are the platform's. */                        \
  using ::kesh::Platform::operator new;                                                          \
  using ::kesh::Platform::operator delete;                                                       \
  static void* operator new(::std::size_t size) { return TORVANE_LABELLED_NEW_(size, #T); }    \
  static void operator delete(void* p) { ::kesh::Platform::operator delete(p); }                 \
  /* The argument when it is a T (or of a sub class), else null. */                             \
  static T* dynamicCast(::torvane::Object* pObject) {                                           \
    return pObject != nullptr && pObject->isSubClassOf(__pClassObject) ? static_cast<T*>(pObject) \
                                                                       : nullptr;               \
  }                                                                                              \
  static const T* dynamicCast(const ::torvane::Object* pObject) {                               \
    return pObject != nullptr && pObject->isSubClassOf(__pClassObject)                          \
               ? static_cast<const T*>(pObject)                                                  \
               : nullptr;                                                                        \
  }                                                                                              \
  /* T's own field descriptors. */                                                               \
  static ::torvane::FieldObject* getFirstField() { return getClassObject()->getFirstField(); }  \
  static ::torvane::FieldObject* getFieldByName(const char* fieldName) {                        \
    return getClassObject()->getFieldByName(fieldName);                                          \
  }                                                                                              \
                                                                                                 \
 protected:                                                                                      \
  /* Stamp the instance with T's class and cultivate T's fields (end of T's constructor); */    \
  /* uncultivate them (start of T's destructor). Both require T to be registered. */            \
  static void _cultivateLevel(::torvane::Object* pObject) {                                     \
    const ::torvane::ClassObject* pClass = getClassObject();                                    \
    if (pClass != nullptr) pClass->_cultivateNew(pObject);                                      \
  }                                                                                              \
  static void _uncultivateLevel(::torvane::Object* pObject) {                                   \
    const ::torvane::ClassObject* pClass = getClassObject();                                    \
    if (pClass != nullptr) pClass->uncultivate(pObject);                                        \
  }                                                                                              \
                                                                                                 \
 private:                                                                                        \
  static ::torvane::ClassObject* __pClassObject; /* null while T is not registered */

// The statics and a protected default constructor and destructor that cultivate and
// uncultivate T's fields. Leaves the access at private.
#define TORVANE_CLASS(T)                \
  TORVANE_CLASS_STATICS(T)              \
 protected:                             \
  T() { _cultivateLevel(this); }        \
  ~T() override { _uncultivateLevel(this); } \
                                        \
 private:

// As TORVANE_CLASS, for a class whose class object creates no instances.
#define TORVANE_ABSTRACT_CLASS(T) \
  TORVANE_CLASS(T)                \
 public:                          \
  static void _verify_abstract_##T() {} \
                                  \
 private:

// ---- in the source -----------------------------------------------------------------------------

// Definitions shared by concrete and abstract classes.
#define TORVANE_IMPLEMENT_CLASS_COMMON_(T, Base, qualifiedName, Library)                          \
  ::torvane::ClassObject* T::__pClassObject = nullptr;                                           \
  T##Class::T##Class() : ::torvane::ClassObject(qualifiedName) {                                 \
    setLibrary(Library::getLibrary());                                                           \
  }                                                                                              \
  T##Class::~T##Class() {                                                                        \
    if (T::__pClassObject == this) T::__pClassObject = nullptr;                                  \
  }                                                                                              \
  const ::torvane::Object* T##Class::dynamicCast(const ::torvane::Object* pObject) const {      \
    return T::dynamicCast(pObject);                                                              \
  }                                                                                              \
  ::torvane::Object* T##Class::dynamicCast(::torvane::Object* pObject) const {                  \
    return T::dynamicCast(pObject);                                                              \
  }                                                                                              \
  void T::registerClass() {                                                                      \
    Base::registerClass();                                                                       \
    if (__pClassObject != nullptr) return;                                                       \
    ::torvane::ObjectSystem* pSystem = ::torvane::Object::getObjectSystem();                     \
    KESH_ASSERT("no ObjectSystem" && pSystem != 0);                                              \
    if (pSystem == nullptr) return;                                                              \
    /* Registered by another module that holds T too (a program and its plug-in): T is that */  \
    /* class here as well; the registry warns and no second class object is made. */            \
    if (pSystem->shareRegisteredClass(qualifiedName, Base::getClassObject(),                   \
                                      Library::getLibrary(), &__pClassObject))                   \
      return;                                                                                    \
    __pClassObject = TORVANE_CLASS_IN_PROGRESS;                                                  \
    T##Class* pClass = KESH_NEW("(class " #T ")") T##Class;                                      \
    __pClassObject = pClass;                                                                     \
    pClass->registerFields();                                                                    \
    pSystem->registerClass(pClass, Base::getClassObject());                                      \
  }

// The class-object class TClass and the statics of a concrete class T derived from Base,
// registered as `qualifiedName` (a text) in `Library` (a library class with a static
// getLibrary(), for example torvane::Libtorvane). Follow it with TORVANE_FIELDS(T) { ... } or
// TORVANE_NO_FIELDS(T).
#define TORVANE_IMPLEMENT_CLASS(T, Base, qualifiedName, Library)                                  \
  class T##Class : public ::torvane::ClassObject {                                               \
   public:                                                                                       \
    typedef T Self;                                                                              \
    T##Class();                                                                                  \
    ~T##Class() override;                                                                        \
    const ::torvane::Object* dynamicCast(const ::torvane::Object* pObject) const override;      \
    ::torvane::Object* dynamicCast(::torvane::Object* pObject) const override;                  \
    ::torvane::Object* _create(const char* file, int line) const override {                     \
      (void)file; /* both unused in the plain release build */                                  \
      (void)line;                                                                                \
      T* pObject = TORVANE_NEW_AT_(file, line, #T) T;                                            \
      setRTTI(pObject);                                                                          \
      TORVANE_DPRINTF(3, "+ %p <%s> created. (%s, line %d)\n", static_cast<void*>(pObject), #T,  \
                      file != nullptr ? file : "", line);                                        \
      return pObject;                                                                            \
    }                                                                                            \
    ::torvane::Object* _create() const override {                                               \
      T* pObject = new T;                                                                        \
      setRTTI(pObject);                                                                          \
      TORVANE_DPRINTF(3, "+ %p <%s> created.\n", static_cast<void*>(pObject), #T);               \
      return pObject;                                                                            \
    }                                                                                            \
    void registerFields() override;                                                              \
  };                                                                                             \
  TORVANE_IMPLEMENT_CLASS_COMMON_(T, Base, qualifiedName, Library)

// As TORVANE_IMPLEMENT_CLASS for an abstract class: isConcrete() is false, _create asserts
// "can't create from abstract class T" and answers null, destroy asserts "can't destroy as
// abstract class T" (other builds destroy the object as the base class object does).
#define TORVANE_IMPLEMENT_ABSTRACT_CLASS(T, Base, qualifiedName, Library)                         \
  class T##Class : public ::torvane::ClassObject {                                               \
   public:                                                                                       \
    typedef T Self;                                                                              \
    T##Class();                                                                                  \
    ~T##Class() override;                                                                        \
    bool isConcrete() const override { return false; }                                           \
    const ::torvane::Object* dynamicCast(const ::torvane::Object* pObject) const override;      \
    ::torvane::Object* dynamicCast(::torvane::Object* pObject) const override;                  \
    ::torvane::Object* _create(const char*, int) const override {                               \
      TORVANE_ASSERT_FAIL("can't create from abstract class " #T);                               \
      return nullptr;                                                                            \
    }                                                                                            \
    ::torvane::Object* _create() const override {                                               \
      TORVANE_ASSERT_FAIL("can't create from abstract class " #T);                               \
      return nullptr;                                                                            \
    }                                                                                            \
    void destroy(::torvane::Object* pObject) const override {                                   \
      TORVANE_ASSERT_FAIL("can't destroy as abstract class " #T);                                \
      ::torvane::ClassObject::destroy(pObject);                                                  \
    }                                                                                            \
    void registerFields() override;                                                              \
  };                                                                                             \
  TORVANE_IMPLEMENT_CLASS_COMMON_(T, Base, qualifiedName, Library)

// Opens the definition of T's registerFields: the field macros follow in braces, in the order
// in which the fields are stored.
#define TORVANE_FIELDS(T) void T##Class::registerFields()
// T declares no fields.
#define TORVANE_NO_FIELDS(T) \
  void T##Class::registerFields() {}

// The register class TRegister and its static instance: T registers when the module is loaded
// (at once when the registry exists, otherwise queued for SelfRegister::registerAll) and forgets
// its class object when the module is unloaded while the registry exists.
#define TORVANE_REGISTER_CLASS(T)                                                                \
  class T##Register : public ::torvane::SelfRegister {                                           \
   public:                                                                                       \
    T##Register() {                                                                              \
      if (::torvane::Object::getObjectSystem() != nullptr) T::registerClass();                   \
    }                                                                                            \
    ~T##Register() override {                                                                    \
      if (::torvane::Object::getObjectSystem() != nullptr) T::unregisterClass();                 \
    }                                                                                            \
    void doRegister() override { T::registerClass(); }                                           \
  };                                                                                             \
  static T##Register s_the##T##Register;

// ---- libraries ---------------------------------------------------------------------------------

// In the body of a library class L derived from torvane::LibraryBase: the statics
// registerLibrary (creates and registers the single L unless it exists), unregisterLibrary
// (unregisters and so deletes it), getLibrary (registers on first use; null without registry),
// and a destructor that forgets the deleted object. Leaves the access at private.
#define TORVANE_LIBRARY(L)                               \
 public:                                                 \
  static void registerLibrary();                         \
  static void unregisterLibrary();                       \
  static L* getLibrary() {                               \
    if (_pLibrary == nullptr) registerLibrary();         \
    return _pLibrary;                                    \
  }                                                      \
  ~L() override {                                        \
    if (_pLibrary == this) _pLibrary = nullptr;          \
  }                                                      \
                                                         \
 private:                                                \
  static L* _pLibrary;

// In the source: the statics of TORVANE_LIBRARY.
#define TORVANE_IMPLEMENT_LIBRARY(L)                                                             \
  L* L::_pLibrary = nullptr;                                                                     \
  void L::registerLibrary() {                                                                    \
    ::torvane::ObjectSystem* pSystem = ::torvane::Object::getObjectSystem();                     \
    KESH_ASSERT("no ObjectSystem" && pSystem != 0);                                              \
    if (_pLibrary != nullptr || pSystem == nullptr) return;                                      \
    _pLibrary = KESH_NEW("(library " #L ")") L;                                                  \
    pSystem->registerLibrary(_pLibrary);                                                         \
  }                                                                                              \
  void L::unregisterLibrary() {                                                                  \
    ::torvane::ObjectSystem* pSystem = ::torvane::Object::getObjectSystem();                     \
    if (_pLibrary == nullptr || pSystem == nullptr) return;                                      \
    pSystem->unregisterLibrary(_pLibrary); /* deletes it; its destructor clears _pLibrary */     \
  }

// The register class LRegister and its static instance: L registers when the module is loaded
// (at once when the registry exists, otherwise queued) and unregisters when the module is
// unloaded while the registry exists.
#define TORVANE_REGISTER_LIBRARY(L)                                                              \
  class L##Register : public ::torvane::SelfRegister {                                           \
   public:                                                                                       \
    L##Register() {                                                                              \
      if (::torvane::Object::getObjectSystem() != nullptr) L::registerLibrary();                 \
    }                                                                                            \
    ~L##Register() override {                                                                    \
      if (::torvane::Object::getObjectSystem() != nullptr) L::unregisterLibrary();               \
    }                                                                                            \
    void doRegister() override { L::registerLibrary(); }                                         \
  };                                                                                             \
  static L##Register s_the##L##Register;

// The class-scoped allocation of a reflective class: tracked with the place of the class
// declaration and the class name as comment (the raw allocator in the plain release build).
#if KESH_TRACKING
#define TORVANE_LABELLED_NEW_(size, comment) ::kesh::Platform::operator new(size, __FILE__, __LINE__, comment)
#else
#define TORVANE_LABELLED_NEW_(size, comment) ::kesh::Platform::operator new(size)
#endif

// A tracked new recording the caller's file and line (plain new in the plain release build).
#if KESH_TRACKING
#define TORVANE_NEW_AT_(file, line, comment) new (file, line, comment)
#else
#define TORVANE_NEW_AT_(file, line, comment) new
#endif
