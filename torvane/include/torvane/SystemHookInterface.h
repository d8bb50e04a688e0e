// SystemHookInterface.h - SystemHookInterface, an observer of every link and unlink.
//
// A hook installed with ObjectSystem::addSystemHook is called for every Object::link (kLINK)
// and Object::unlink (kUNLINK) before the link count changes, newest hook first. Hooks chain
// through their own next link, so installing one allocates nothing; the installer owns the hook
// and removes it before deleting it.
#pragma once

#include <torvane/ObjectSystem.h>

namespace torvane {

class TORVANE_API SystemHookInterface : public NonCopyable {
  friend class ObjectSystem;

 public:
  virtual ~SystemHookInterface() {}
  // Called with the object about to be linked or unlinked. It may read the object, and link or
  // unlink other objects; it must not unlink `pObject` itself.
  virtual void hook(const Object* pObject, ObjectSystem::OpeType type) = 0;

  // The next (older) hook of the chain, null at its end or outside a chain.
  SystemHookInterface* getNextChain() const { return _pNextChain; }

 protected:
  SystemHookInterface() : _pNextChain(nullptr) {}

 private:
  SystemHookInterface* _pNextChain;
};

}  // namespace torvane
