// ObjectSystem.h - ObjectSystem, the single registry of classes, libraries and system hooks.
//
// Classes are kept in an insert-only map from their name to their class object; a class's id is
// its node index + 1, so ids are 1, 2, 3, ... in the order of first registration and never
// change while the registry lives. Libraries are kept in a map from the library object to the
// version it had at registration; the node index is the library id. Neither map forgets an
// entry: an unregistered library keeps its entry with the version -1, an unregistered class
// keeps its entry with no class object (its name text stays with the registry, because the map
// orders its nodes by it), so the ids of all others stay as they were.
//
// The system hooks see every link and unlink of every object (see Object), newest hook first.
// Nothing here is locked: registration runs on one thread, normally at start-up.
#pragma once

#include <torvane/Extensible.h>
#include <torvane/NonCopyable.h>
#include <torvane/Tree.h>

namespace torvane {

class ClassObject;
class LibraryBase;
class Object;
class SystemHookInterface;

class TORVANE_API ObjectSystem : public NonCopyable {
  friend class Object;

 public:
  // What a system hook is told about an object.
  enum OpeType { kUNLINK = 0, kLINK = 1 };

  // Order of the class map: strcmp order of two names; a null name orders before every other
  // name, two null names are equal.
  struct TORVANE_API Comp {
    bool operator()(const char* a, const char* b) const;
  };

  // Empty maps, no hooks.
  ObjectSystem();
  // Unregisters every class (deepest first, with every field descriptor), then every library
  // in library-id order; hooks are not touched (they belong to their installers).
  ~ObjectSystem();

  // ---- classes -----------------------------------------------------------------------------------
  // Links `pClass` under `pSuperClass` (when given) and enters it in the class map with the next
  // id. A name already registered keeps its class and id: the new class gets no id (it stays 0)
  // but is still linked under its super class (a template field class instantiated in several
  // modules comes once from each; a reflective class asks shareRegisteredClass first). A class
  // already linked under a super class is not linked a second time.
  void registerClass(ClassObject* pClass, ClassObject* pSuperClass);
  // For a module's own copy of a class that another module may have registered already (a
  // program that links the classes of a plug-in it also loads: both hold the class), before
  // the module makes a class object: when a class is registered under `name`, the module's
  // registration is refused with a warning naming the class and `pLibrary` (the module's
  // library), and, when that class has `pSuperClass` as its super class too, `*ppClass` (the
  // module's class pointer) becomes that class object, so that the module's instances are
  // instances of the registered class; the registry clears `*ppClass` when it deletes that
  // class object (the module must stay loaded while the registry exists, as plug-ins do). True
  // when refused; false, with nothing changed, when no class of that name is registered.
  bool shareRegisteredClass(const char* name, const ClassObject* pSuperClass, const LibraryBase* pLibrary,
                            ClassObject** ppClass);
  // Releases the field descriptors of the class and of all its descendants, unregisters its sub
  // classes (recursively), unlinks it from its super class and deletes it. Its id stays taken.
  void unregisterClass(ClassObject* pClass);
  // The class registered under `name`, or null (also for an unregistered class).
  ClassObject* getClassByName(const char* name) const;
  // Number of class ids handed out (entries of the class map, unregistered ones included).
  int getNumClass() const { return static_cast<int>(_classMap.getSize()); }
  // The class with id index + 1; null for an index out of range or an unregistered class.
  ClassObject* getClass(int index) const;

  // ---- libraries ---------------------------------------------------------------------------------
  // Enters the library with the next library id and its current version. Nothing for null or
  // for a library already registered.
  void registerLibrary(LibraryBase* pLibrary);
  // Deletes the library and marks its entry unregistered (version -1); its id stays taken and
  // classes that named it lose their library. Nothing for null, an unknown library or one
  // already unregistered.
  void unregisterLibrary(LibraryBase* pLibrary);
  // The first registered library, in id order, whose getLibraryName() equals `name`; null when
  // none (unregistered libraries are skipped).
  const LibraryBase* getLibraryByName(const char* name) const;
  // Number of library ids handed out (unregistered ones included).
  int getNumLibrary() const { return static_cast<int>(_libraryMap.getSize()); }
  // The library with that id; null for an id out of range or an unregistered library.
  const LibraryBase* getLibrary(int index) const;

  // ---- system hooks ------------------------------------------------------------------------------
  // Puts the hook at the head of the chain (it is called first). Requires a hook; false, with
  // nothing changed, for a hook already in the chain.
  bool addSystemHook(SystemHookInterface* pFunc);
  // Takes the hook out of the chain and clears its next link; false when it is not in the chain.
  bool removeSystemHook(SystemHookInterface* pFunc);

  // Prints the tree of classes below Object's class object with the platform's printf: per
  // class, two spaces per depth, "+ [ name ] :", " <library : ver.N> :" (or " ??? :" without
  // library), " (field type)" per own field descriptor, and a line feed. Sub classes follow
  // their class, newest first.
  void dump() const;

 private:
  // Tells every hook of the chain, newest first, that `pObject` is linked or unlinked.
  void callSystemHook(const Object* pObject, OpeType type) {
    if (_pHookChain != nullptr) _callHooks(pObject, type);
  }
  void _callHooks(const Object* pObject, OpeType type);
  void _dumpClass(const ClassObject* pClass, int depth) const;
  // A module's class pointer set to a registered class object by shareRegisteredClass.
  struct SharedClass {
    ClassObject** ppClass;
    const ClassObject* pClass;
  };

  _Tree<const char*, ClassObject*, const char*, Comp> _classMap;  // name -> class; id = index + 1
  _Tree<LibraryBase*, int, const LibraryBase*> _libraryMap;       // library -> version or -1
  SystemHookInterface* _pHookChain;                               // newest hook first
  Extensible<char*, 16> _retiredNames;  // names of unregistered classes, still keys of the map
  Extensible<SharedClass, 4> _sharedClasses;  // cleared when their class object is deleted
};

}  // namespace torvane
