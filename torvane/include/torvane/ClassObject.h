// ClassObject.h - ClassObject, the run-time descriptor of one reflective class.
//
// A class object holds its class's qualified name, class id, library, its place in the class
// tree and the list of the class's own field descriptors, and it is the factory of the class's
// instances: it creates, destroys, copies and clones them. The tree lives in the descriptors:
// each points to its super class, to its first sub class and to its next sibling; sub classes
// are listed newest first. A class's field list holds its descriptors in declaration order; its
// field plan (FieldPlan.h) lists the persisted fields of the class and all its super classes in
// the order the formats write them, and is kept current as fields and super classes change.
//
// ClassObject itself is the class object of Object (it creates plain Objects). Each reflective
// class T has its own class-object class TClass derived from it (see ReflectiveClass.h), which
// names the class, creates T and describes T's fields in registerFields. The registry
// (ObjectSystem) owns every class object.
#pragma once

#include <torvane/Core.h>
#include <torvane/FieldPlan.h>
#include <torvane/NonCopyable.h>

namespace torvane {

class FieldObject;
class LibraryBase;
class Object;

class TORVANE_API ClassObject : public NonCopyable {
  friend class Object;
  friend class ObjectSystem;

 public:
  // ---- virtual operations, in the order of their slots -------------------------------------------
  // Every class of this library answers kREQUIRED.
  virtual Core::Requirement getClassRequirement() const;
  // False for abstract classes, whose _create answers null.
  virtual bool isConcrete() const;
  // The argument when it is an instance of this class or of a sub class, else null (the base,
  // Object's class object, answers the argument).
  virtual const Object* dynamicCast(const Object* pObject) const;
  virtual Object* dynamicCast(Object* pObject) const;
  // A new instance with link count 1, stamped with this class; the tracking builds record
  // `file` and `line` for its block. Null for an abstract class.
  virtual Object* _create(const char* file, int line) const;
  virtual Object* _create() const;
  // Runs the object's preDestroy, then deletes it through its virtual destructor. Nothing for
  // null.
  virtual void destroy(Object* pObject) const;
  // Runs cultivate (uncultivate) of each of this class's own field descriptors on the
  // instance, in list order.
  virtual void cultivate(Object* pObject) const;
  virtual void uncultivate(Object* pObject) const;
  // Creates this class's field descriptors and appends them with registerField; the base has
  // no fields.
  virtual void registerFields();
  // Releases the name, and forgets Object's class object when this is it.
  virtual ~ClassObject();

  // ---- name, id, library -------------------------------------------------------------------------
  const char* getClassName() const { return _pClassName; }
  // 0 until the registry assigns one (ids start at 1).
  int getClassId() const { return _nClassId; }
  void setClassId(int id) { _nClassId = id; }
  const LibraryBase* getLibrary() const { return _pLibrary; }

  // ---- class tree --------------------------------------------------------------------------------
  ClassObject* getSuperClass() const { return _pSuperClass; }
  ClassObject* getFirstSubClass() const { return _pFirstSubClass; }
  ClassObject* getNextSubClass() const { return _pNextSubClass; }

  bool isIdenticalWith(const ClassObject* pClassObject) const { return this == pClassObject; }
  // `pClassObject` descends from this class (a proper ancestor: false for the class itself and
  // for null).
  bool isSuperClassOf(const ClassObject* pClassObject) const;
  // This class is `pClassObject` or descends from it (a class is a sub class of itself).
  bool isSubClassOf(const ClassObject* pClassObject) const {
    for (const ClassObject* p = this; p != nullptr; p = p->_pSuperClass) {
      if (p == pClassObject) return true;
    }
    return false;
  }

  // `sub`'s super class becomes `super` and `sub` goes to the head of super's sub-class list.
  static void associateClass(ClassObject* super, ClassObject* sub);
  // Takes `sub` out of super's sub-class list (it must be there) and clears sub's super-class
  // and next-sibling links.
  static void dissociateClass(ClassObject* super, ClassObject* sub);

  // ---- copies ------------------------------------------------------------------------------------
  // Copies every field of `pSrc` into `pDst` (both non-null, of the same class), from the
  // source's class up to Object, each class's fields in list order; then pDst->userCopy(pSrc).
  static void deepCopy(Object* pDst, const Object* pSrc);
  static void shallowCopy(Object* pDst, const Object* pSrc);
  // A new instance of the source's class, created with _create("(cloned object)", 0) and filled
  // by deepCopy or shallowCopy; link count 1. Null for a null source or a class that cannot
  // create instances.
  static Object* clone(const Object* pSource, bool deep);

  // ---- field list --------------------------------------------------------------------------------
  FieldObject* getFirstField() const { return _pFirstField; }
  // The first of this class's own descriptors (not its super classes') named `fieldName`;
  // descriptors without a name are skipped. Null when none. Requires a name.
  FieldObject* getFieldByName(const char* fieldName) const;
  // Takes the descriptor out of this class's list and clears its next link (its root class
  // stays set). Requires a descriptor of this class; nothing when it is no longer in the list.
  void unregisterField(FieldObject* pFieldObject);
  // Drops the link of each own descriptor (destroying it) and unregisters each descriptor's
  // own class from the registry.
  void unregisterFields();
  // unregisterFieldsRecursive of each direct sub class, then unregisterFields.
  void unregisterFieldsRecursive();
  // The persisted fields of this class and its super classes, in the order the formats write
  // them (see FieldPlan.h); rebuilt whenever this class's or a super class's fields or the super
  // class change.
  const FieldPlan& getFieldPlan() const { return _fieldPlan; }

  // ---- for the constructors and destructors of reflective classes ---------------------------------
  // Stamps the new instance with this class and cultivates this class's fields in it.
  void _cultivateNew(Object* pObject) const;

 protected:
  // A class object named `className` (copied; null leaves no name), without id, tree links or
  // fields, whose library is the object library's own (Libtorvane).
  explicit ClassObject(const char* className);

  void setLibrary(const LibraryBase* pLibrary) { _pLibrary = pLibrary; }
  // Releases the old name and copies a non-null text into a new tracked block. A registered
  // class keeps its name: the registry orders its map by the text.
  void setClassName(const char* className);
  // Names the class "<name><<argument>>", for example "torvane::PrimitiveField<s32>"; texts of
  // any length.
  void setTemplateClassName(const char* name, const char* argument);
  // Stamps the object with this class object.
  void setRTTI(Object* pObject) const;
  // Appends the descriptor to this class's field list and makes this class its root class.
  // Requires a descriptor that is in no list (root class and next link null).
  void registerField(FieldObject* pFieldObject);

 private:
  // Both copies; `deep` chooses the field operation.
  static void _copy(Object* pDst, const Object* pSrc, bool deep);
  // Rebuilds the field plans of this class and of every class below it.
  void _rebuildFieldPlans();

  char* _pClassName;            // owned, tracked "(class_name)"
  int _nClassId;                // 0 until registered
  const LibraryBase* _pLibrary; // the defining library, or null
  ClassObject* _pSuperClass;
  ClassObject* _pFirstSubClass;
  ClassObject* _pNextSubClass;
  FieldObject* _pFirstField;
  FieldPlan _fieldPlan;         // owned; rebuilt by _rebuildFieldPlans
  // This class's own fields whose cultivate and uncultivate do something, in field-list order;
  // rebuilt with the field plan.
  Extensible<const FieldObject*, 4> _cultivatedFields;
};

}  // namespace torvane
