// PosixFileSystem.cpp - program path, directory search, shared-object check and loading, file
// replacement, read-only file mappings.
#include "../src/SystemFileSystem.h"

#include <dirent.h>
#include <dlfcn.h>
#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <string>

namespace kesh {
namespace sys {

bool executablePath(char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return false;
  buffer[0] = '\0';
  char path[PATH_MAX + 1];
  const ssize_t n = readlink("/proc/self/exe", path, PATH_MAX);
  if (n <= 0 || static_cast<size_t>(n) >= size) return false;
  memcpy(buffer, path, static_cast<size_t>(n));
  buffer[n] = '\0';
  return true;
}

bool listDirectory(const char* directory, const char* pattern, DirectoryVisitor visit, void* context) {
  DIR* dir = opendir(directory);
  if (dir == nullptr) return false;
  while (dirent* entry = readdir(dir)) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    if (fnmatch(pattern, entry->d_name, 0) == 0) visit(entry->d_name, context);
  }
  closedir(dir);
  return true;
}

PathKind pathKind(const char* path) {
  struct stat info;
  if (path == nullptr || stat(path, &info) != 0) return kPATH_NONE;
  if (S_ISREG(info.st_mode)) return kPATH_REGULAR;
  if (S_ISDIR(info.st_mode)) return kPATH_DIRECTORY;
  return kPATH_OTHER;
}

bool isTerminal(FILE* stream) {
  const int fd = fileno(stream);
  return fd >= 0 && isatty(fd) == 1;
}

// ---- modules ---------------------------------------------------------------------------------

namespace {

// Reads exactly `n` bytes at `offset`.
bool readAt(int fd, void* buffer, size_t n, uint64_t offset) {
  unsigned char* p = static_cast<unsigned char*>(buffer);
  while (n > 0) {
    const ssize_t got = pread(fd, p, n, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
    offset += static_cast<uint64_t>(got);
  }
  return true;
}

// offset + count * entry <= size without overflow.
bool tableFits(uint64_t offset, uint64_t count, uint64_t entry, uint64_t size) {
  if (offset > size) return false;
  if (entry != 0 && count > (size - offset) / entry) return false;
  return true;
}

bool checkSharedObject(int fd, uint64_t size) {
  Elf64_Ehdr header;
  if (size < sizeof(header) || !readAt(fd, &header, sizeof(header), 0)) return false;
  if (memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) return false;
  if (header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB) return false;
  if (header.e_type != ET_DYN || header.e_machine != EM_X86_64) return false;
  if (header.e_phnum == 0 || header.e_phentsize != sizeof(Elf64_Phdr)) return false;
  if (!tableFits(header.e_phoff, header.e_phnum, sizeof(Elf64_Phdr), size)) return false;
  if (header.e_shnum != 0 &&
      (header.e_shentsize != sizeof(Elf64_Shdr) ||
       !tableFits(header.e_shoff, header.e_shnum, sizeof(Elf64_Shdr), size))) {
    return false;
  }
  bool loadable = false;
  for (unsigned int i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment;
    if (!readAt(fd, &segment, sizeof(segment), header.e_phoff + uint64_t(i) * sizeof(Elf64_Phdr))) return false;
    if (segment.p_type != PT_LOAD) continue;
    if (!tableFits(segment.p_offset, 1, segment.p_filesz, size)) return false;
    loadable = true;
  }
  return loadable;
}

}  // namespace

bool isCompleteSharedObject(const char* path) {
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info;
  const bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                  checkSharedObject(fd, static_cast<uint64_t>(info.st_size));
  close(fd);
  return ok;
}

void* loadModule(const char* path, const char** error) {
  void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (error != nullptr) *error = handle == nullptr ? dlerror() : nullptr;
  return handle;
}

// ---- file replacement ------------------------------------------------------------------------

struct Replacement {
  FILE* file;
  std::string target;  // the path the content ends up at (links resolved)
  std::string temp;    // the named temporary file, empty for an unnamed one or in place
  bool inPlace;
  bool unnamed;        // O_TMPFILE: linked into the directory only by the commit
};

namespace {

std::string directoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A name no other save uses at the same time: process id, a counter and the clock.
std::string uniqueName(const std::string& directory, const std::string& body) {
  static std::atomic<unsigned int> counter(0);
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  char suffix[64];
  snprintf(suffix, sizeof(suffix), ".%d.%u.%lx.tmp", static_cast<int>(getpid()), counter.fetch_add(1),
           static_cast<unsigned long>(now.tv_nsec));
  return directory + "/." + body + suffix;
}

void freeReplacement(Replacement* r) { delete r; }

// The process's file mode creation mask, read without changing it (umask() would change it for
// a moment, under the feet of other threads); 022 when it cannot be read.
mode_t currentUmask() {
  mode_t mask = 022;
  FILE* status = fopen("/proc/self/status", "re");
  if (status == nullptr) return mask;
  char line[256];
  while (fgets(line, sizeof(line), status) != nullptr) {
    unsigned int value = 0;
    if (sscanf(line, "Umask: %o", &value) == 1) {
      mask = static_cast<mode_t>(value);
      break;
    }
  }
  fclose(status);
  return mask;
}

// The name of the file `path` names, without its directory.
std::string baseNameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool isSymbolicLink(const char* path) {
  struct stat info;
  return lstat(path, &info) == 0 && S_ISLNK(info.st_mode);
}

// Ends a failed replacementOpen: closes `fd` (when not -1) and removes the temporary file it
// created, frees `r` and returns null, with errno as the failure left it.
Replacement* openFailed(Replacement* r, int fd) {
  const int saved = errno;
  if (fd >= 0) {
    close(fd);
    if (!r->temp.empty()) unlink(r->temp.c_str());
  }
  freeReplacement(r);
  errno = saved;
  return nullptr;
}

// Opens the target itself for writing ("wb"): the save writes it in place.
Replacement* openInPlace(Replacement* r, FILE** file) {
  r->inPlace = true;
  r->file = fopen(r->target.c_str(), "wb");
  if (r->file == nullptr) return openFailed(r, -1);
  *file = r->file;
  return r;
}

// Creates the temporary file in the target's directory: unnamed (O_TMPFILE) where the file
// system and /proc allow it, since the commit names it through /proc/self/fd; otherwise under a
// unique name (r->temp). Returns its descriptor, -1 with errno set on failure.
int createTemporary(Replacement* r) {
  const std::string directory = directoryOf(r->target);
  const mode_t mode = 0666;
  int fd = -1;
#ifdef O_TMPFILE
  if (access("/proc/self/fd", X_OK) == 0) {
    fd = open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd >= 0) r->unnamed = true;
  }
#endif
  if (fd >= 0) return fd;
  const std::string body = baseNameOf(r->target);
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    r->temp = uniqueName(directory, body);
    fd = open(r->temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) break;
  }
  return fd;
}

}  // namespace

Replacement* replacementOpen(const char* path, FILE** file) {
  *file = nullptr;
  if (path == nullptr || *path == '\0') {
    errno = ENOENT;
    return nullptr;
  }
  Replacement* r = new Replacement{nullptr, path, std::string(), false, false};
  struct stat info;
  const bool exists = stat(path, &info) == 0;
  if (exists && !S_ISREG(info.st_mode)) {
    // A device, a named pipe or a directory: written in place (a directory fails to open).
    return openInPlace(r, file);
  }
  if (exists) {
    // Through symbolic links to the file itself, so that the links keep pointing at it.
    char resolved[PATH_MAX];
    if (realpath(path, resolved) != nullptr) r->target = resolved;
  } else if (isSymbolicLink(path)) {
    // A dangling link: the file is created where it points, in place.
    return openInPlace(r, file);
  }
  const int fd = createTemporary(r);
  if (fd < 0) return openFailed(r, -1);
  if (exists) {
    (void)fchmod(fd, info.st_mode & 07777);
  } else if (r->unnamed) {
    // An unnamed file is created with 0666 regardless of the umask: apply it as open would.
    (void)fchmod(fd, 0666 & ~currentUmask());
  }
  r->file = fdopen(fd, "wb");
  if (r->file == nullptr) return openFailed(r, fd);
  *file = r->file;
  return r;
}

bool replacementCommit(Replacement* r) {
  if (r == nullptr) return false;
  bool ok = fflush(r->file) == 0 && ferror(r->file) == 0;
  if (ok && !r->inPlace) ok = fsync(fileno(r->file)) == 0;
  int fd = -1;
  if (ok && r->unnamed) {
    // Give the unnamed file a temporary name first; rename then replaces the target in one step.
    fd = dup(fileno(r->file));
    ok = fd >= 0;
  }
  if (fclose(r->file) != 0) ok = false;
  r->file = nullptr;
  if (ok && r->unnamed) {
    char procPath[64];
    snprintf(procPath, sizeof(procPath), "/proc/self/fd/%d", fd);
    const std::string body = baseNameOf(r->target);
    for (int attempt = 0; attempt < 16; ++attempt) {
      r->temp = uniqueName(directoryOf(r->target), body);
      if (linkat(AT_FDCWD, procPath, AT_FDCWD, r->temp.c_str(), AT_SYMLINK_FOLLOW) == 0) break;
      const bool retry = errno == EEXIST;
      r->temp.clear();
      if (!retry) break;
    }
    ok = !r->temp.empty();
  }
  if (fd >= 0) close(fd);
  if (ok && !r->inPlace) ok = rename(r->temp.c_str(), r->target.c_str()) == 0;
  if (!ok && !r->temp.empty()) unlink(r->temp.c_str());
  freeReplacement(r);
  return ok;
}

void replacementAbandon(Replacement* r) {
  if (r == nullptr) return;
  if (r->file != nullptr) fclose(r->file);
  if (!r->temp.empty()) unlink(r->temp.c_str());
  freeReplacement(r);
}

bool replacementInPlace(const Replacement* r) { return r != nullptr && r->inPlace; }

// ---- files mapped read-only ------------------------------------------------------------------

struct Mapping {
  void* address;  // null for an empty file
  size_t size;
};

Mapping* mappingOpen(const char* path, const unsigned char** data, size_t* size) {
  *data = nullptr;
  *size = 0;
  int fd = -1;
  do {
    // Without blocking: a named pipe without a writer would wait here (it is refused below).
    fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  struct stat info;
  if (fstat(fd, &info) != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return nullptr;
  }
  if (!S_ISREG(info.st_mode) || info.st_size < 0) {
    close(fd);
    errno = EINVAL;
    return nullptr;
  }
  // A file larger than the address space (a 32-bit port) cannot be mapped whole.
  if (static_cast<uint64_t>(info.st_size) > static_cast<uint64_t>(SIZE_MAX)) {
    close(fd);
    errno = EOVERFLOW;
    return nullptr;
  }
  Mapping* mapping = new Mapping{nullptr, static_cast<size_t>(info.st_size)};
  if (mapping->size > 0) {
    void* address = mmap(nullptr, mapping->size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (address == MAP_FAILED) {
      const int error = errno;
      close(fd);
      delete mapping;
      errno = error;
      return nullptr;
    }
    mapping->address = address;
  }
  close(fd);  // the mapping keeps the file
  *data = static_cast<const unsigned char*>(mapping->address);
  *size = mapping->size;
  return mapping;
}

void mappingRelease(Mapping* mapping, const void* data, size_t size) {
  if (mapping->address == nullptr) return;
  const uintptr_t first = reinterpret_cast<uintptr_t>(mapping->address);
  const uintptr_t last = first + mapping->size;
  uintptr_t begin = reinterpret_cast<uintptr_t>(data);
  uintptr_t end = begin + (size < last - first ? size : last - first);
  if (begin < first) begin = first;
  if (end > last) end = last;
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  begin = (begin + page - 1) / page * page;  // whole pages only
  end = end / page * page;
  if (begin < end) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

void mappingClose(Mapping* mapping) {
  if (mapping->address != nullptr) munmap(mapping->address, mapping->size);
  delete mapping;
}

}  // namespace sys
}  // namespace kesh
