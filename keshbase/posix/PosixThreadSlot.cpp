// PosixThreadSlot.cpp - thread-local slots on pthread keys with destructors.
#include "../src/SystemLayer.h"

#include <pthread.h>

namespace kesh {
namespace sys {

// The key is stored in a ThreadSlot by a cast, so it must fit there.
static_assert(sizeof(pthread_key_t) <= sizeof(ThreadSlot), "a pthread key fits a ThreadSlot");

bool threadSlotCreate(ThreadSlot* slot, ThreadSlotDestructor destructor) {
  pthread_key_t key;
  // On failure *slot is left unchanged. The destructor runs at thread exit for each thread whose
  // value is not null.
  if (pthread_key_create(&key, destructor) != 0) return false;
  *slot = static_cast<ThreadSlot>(key);
  return true;
}

void threadSlotDelete(ThreadSlot slot) { pthread_key_delete(static_cast<pthread_key_t>(slot)); }

void* threadSlotGet(ThreadSlot slot) { return pthread_getspecific(static_cast<pthread_key_t>(slot)); }

void threadSlotSet(ThreadSlot slot, void* value) {
  // A failure of pthread_setspecific is not reported.
  pthread_setspecific(static_cast<pthread_key_t>(slot), value);
}

}  // namespace sys
}  // namespace kesh
