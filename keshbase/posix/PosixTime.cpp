// PosixTime.cpp - monotonic counter and sleep.
#include "../src/SystemLayer.h"

#include <cerrno>
#include <ctime>

namespace kesh {
namespace sys {

void readCounter(uint64_t* count, uint64_t* frequency) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  *count = static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
  *frequency = 1000000000u;
}

void sleepMilliseconds(unsigned int milliseconds) {
  timespec wait;
  wait.tv_sec = milliseconds / 1000;
  wait.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  // Sleep the whole time even when a signal interrupts.
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

}  // namespace sys
}  // namespace kesh
