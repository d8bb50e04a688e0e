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

 protected:
  // Queued at the head unless the registry exists.
  SelfRegister();

 private:
  SelfRegister* _pNext;  // next (older) queued object
  bool _bQueued;

  static SelfRegister* __pQueueHead;
};

}  // namespace torvane
