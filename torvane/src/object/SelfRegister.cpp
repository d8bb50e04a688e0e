// SelfRegister.cpp - the queue of register objects made before the registry exists.
#include <torvane/SelfRegister.h>

#include <torvane/Object.h>

namespace torvane {

SelfRegister* SelfRegister::__pQueueHead = nullptr;
SelfRegister* SelfRegister::__pImmediateHead = nullptr;

SelfRegister::SelfRegister() : _pNext(nullptr), _bQueued(false) {
  if (Object::getObjectSystem() != nullptr) {
    // The derived constructor registers at once; remembered for a later registry.
    _pNext = __pImmediateHead;
    __pImmediateHead = this;
    return;
  }
  _pNext = __pQueueHead;
  __pQueueHead = this;
  _bQueued = true;
}

SelfRegister::~SelfRegister() {
  // A register object that goes away (its module unloaded) must not stay reachable.
  if (!_leave(__pQueueHead)) _leave(__pImmediateHead);
}

bool SelfRegister::_leave(SelfRegister*& head) {
  for (SelfRegister** link = &head; *link != nullptr; link = &(*link)->_pNext) {
    if (*link == this) {
      *link = _pNext;
      _pNext = nullptr;
      return true;
    }
  }
  return false;
}

void SelfRegister::registerAll() {
  for (SelfRegister* p = __pQueueHead; p != nullptr; p = p->_pNext) p->doRegister();
}

void SelfRegister::registerLoaded() {
  for (SelfRegister* p = __pImmediateHead; p != nullptr; p = p->_pNext) p->doRegister();
}

}  // namespace torvane
