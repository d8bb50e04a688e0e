// PosixFile.cpp - file size query.
#include "../src/SystemLayer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kesh {
namespace sys {

bool fileSize(const char* path, uint64_t* size) {
  // Non-blocking, so that a named pipe without a writer is refused at once instead of waiting.
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info;
  bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  if (ok) *size = static_cast<uint64_t>(info.st_size);
  close(fd);
  return ok;
}

}  // namespace sys
}  // namespace kesh
