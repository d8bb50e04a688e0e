// SelfRegister.h - SelfRegister, static objects that register libraries and classes at load time.
//
// Every library and reflective class has one static register object. When a module is loaded
// before the registry exists (the object library itself, a program's own classes), the objects
// are queued, and SelfRegister::registerAll() runs them once the registry is there, newest
// first; a register object made while the registry exists (a plug-in loaded at start-up)
// registers at once in its derived constructor and is never queued.
#pragma once

#include <torvane/NonCopyable.h>

namespace torvane {

class TORVANE_API SelfRegister : public NonCopyable {
 public:
  // Leaves the queue if it is in it.
  virtual ~SelfRegister();
  // Registers the library or class.
  virtual void doRegister() = 0;

  // Calls doRegister of every queued object, from the head (newest) on. The queue is kept, so
  // a later registry can be filled again.
  static void registerAll();
  // Calls doRegister of every object that registered at once (made while a registry existed, as
  // those of a plug-in), newest first. Their modules stay loaded and never construct them again,
  // so a start-up after a complete shut-down registers them this way.
  static void registerLoaded();

 protected:
  // Queued at the head unless the registry exists.
  SelfRegister();

 private:
  // Takes the object out of the list that starts at `head`; false when it is not in it.
  bool _leave(SelfRegister*& head);

  SelfRegister* _pNext;  // next (older) object of the queue or of the immediate list
  bool _bQueued;

  static SelfRegister* __pQueueHead;      // queued objects, newest first
  static SelfRegister* __pImmediateHead;  // objects that registered at once, newest first
};

}  // namespace torvane
