// PosixLock.cpp - the global recursive lock on a statically initialised pthread mutex.
#include "../src/SystemLayer.h"

#include <pthread.h>

namespace kesh {
namespace sys {
namespace {
// Statically initialised, so it exists before any constructor of the process runs.
pthread_mutex_t g_globalLock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
}  // namespace

void globalLockEnter() { pthread_mutex_lock(&g_globalLock); }
bool globalLockTry() { return pthread_mutex_trylock(&g_globalLock) == 0; }
void globalLockLeave() { pthread_mutex_unlock(&g_globalLock); }

}  // namespace sys
}  // namespace kesh
