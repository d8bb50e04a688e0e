// FileSystem.h - kesh::FileSystem, the program's path, directory search, plug-in modules, saves
// that never lose the file they replace and files read in place.
//
// Static services like those of kesh::Platform, kept in a class of their own: the object library
// uses them to find and load its plug-in modules beside the program and to save files safely.
// Every operating-system call behind them lives in keshbase/posix/.
#pragma once

#include <keshbase/Export.h>

#include <cstddef>
#include <cstdio>

namespace kesh {

class KESH_API FileSystem {
 public:
  // ---- the program and directories -----------------------------------------------------------
  // The absolute path of the running program's executable, copied into `buffer` of `size`
  // bytes; false (empty buffer) when it cannot be read or does not fit.
  static bool getExecutablePath(char* buffer, unsigned int size);

  // Calls visit(name, context) for each entry of `directory` whose name matches the shell
  // wildcard `pattern` ("*.tll"), in the order the system lists them; the name carries no
  // directory. False when the directory cannot be opened.
  typedef void (*FileVisitor)(const char* name, void* context);
  static bool findFiles(const char* directory, const char* pattern, FileVisitor visit, void* context);

  // What a path names (symbolic links followed).
  enum PathKind { kPATH_NONE = 0, kPATH_REGULAR = 1, kPATH_DIRECTORY = 2, kPATH_OTHER = 3 };
  static PathKind getPathKind(const char* path);
  // True when `stream` is open on a terminal (tools show progress lines only there).
  static bool isTerminal(FILE* stream);

  // ---- modules -------------------------------------------------------------------------------
  // True when `path` is a regular file holding a complete shared object for this machine: its
  // headers are checked against the file's size, so that a file cut short is refused before the
  // loader maps it (touching the missing pages of such a mapping kills the process).
  static bool isLoadableModule(const char* path);
  // Loads the shared object at `path` (an absolute path; every symbol bound at once); its static
  // constructors run now. Null on failure, with the loader's message in `error` when given.
  // Modules are never unloaded.
  static void* loadModule(const char* path, const char** error = nullptr);

  // ---- saving a file without losing the old one ----------------------------------------------
  // A save in progress (opaque).
  struct Replacement;
  // Opens the file a save of `path` writes to and returns it in `file`. A regular file (or none)
  // is written to a temporary file in the same directory, which commitReplacement renames over
  // it; symbolic links are resolved first, so a link keeps pointing where it did. A target that
  // is neither (a device, a named pipe) is written in place. Null, with errno set, when nothing
  // could be opened.
  static Replacement* openReplacement(const char* path, FILE** file);
  // Flushes, syncs and closes the file and renames it over the target. True only when every step
  // succeeded; otherwise the target is untouched and no temporary file is left. Frees the save.
  static bool commitReplacement(Replacement* replacement);
  // Closes the file and removes the temporary file; the target is untouched. Frees the save.
  static void abandonReplacement(Replacement* replacement);
  // True when the save writes its target in place.
  static bool isReplacementInPlace(const Replacement* replacement);

  // ---- reading a file in place ---------------------------------------------------------------
  // A whole file mapped read-only into memory (opaque), so that a reader of a large file takes
  // its bytes where they are instead of copying them; pages are read as they are touched.
  struct Mapping;
  // Maps the regular file `path` read-only and returns its bytes in `data` and its size in `size`
  // (an empty file: data null, size 0). Null, with errno set, when the path names no regular
  // file (EINVAL for a directory, a device or a pipe) or cannot be opened or mapped. The bytes
  // stay valid until unmapFile. A file that another program cuts short while it is mapped ends
  // the process when a page beyond its new end is touched (SIGBUS): map only files that are not
  // being written.
  static Mapping* mapFile(const char* path, const unsigned char** data, size_t* size);
  // Unmaps the file and frees the mapping (null does nothing).
  static void unmapFile(Mapping* mapping);
  // Lets the whole pages within the `size` bytes at `data` of the mapping leave the process's
  // memory for now: a reader that has passed them keeps its resident size small. They stay in the
  // system's file cache, and touching them again reads them in again (the bytes stay valid).
  // Bytes outside the mapping are ignored.
  static void releaseMappedPages(Mapping* mapping, const void* data, size_t size);
};

}  // namespace kesh
