// SelfRegister.cpp - the queue of register objects made before the registry exists.
#include <torvane/SelfRegister.h>

#include <torvane/Object.h>

namespace torvane {

SelfRegister* SelfRegister::__pQueueHead = nullptr;

SelfRegister::SelfRegister() : _pNext(nullptr), _bQueued(false) {
  if (Object::getObjectSystem() != nullptr) return;  // the derived constructor registers at once
  _pNext = __pQueueHead;
  __pQueueHead = this;
  _bQueued = true;
}

SelfRegister::~SelfRegister() {
  // A register object that goes away (its module unloaded) must not stay reachable from the
  // queue.
  if (!_bQueued) return;
  for (SelfRegister** link = &__pQueueHead; *link != nullptr; link = &(*link)->_pNext) {
    if (*link == this) {
      *link = _pNext;
      break;
    }
  }
}

void SelfRegister::registerAll() {
  for (SelfRegister* p = __pQueueHead; p != nullptr; p = p->_pNext) p->doRegister();
}

}  // namespace torvane
