// SystemFileSystem.h - the operating-system seam of keshbase for files, directories and modules.
//
// A sibling of SystemLayer.h: the program's own path, directory search with a wildcard pattern,
// the check and loading of a shared object, the kind of a path, the replacement of a file
// through a temporary file that only a complete save renames over it, and a file mapped
// read-only. Defined by the port
// (posix/PosixFileSystem.cpp on Linux); internal to the library (hidden visibility).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace kesh {
namespace sys {

// ---- the program -----------------------------------------------------------------------------
// Copies the absolute path of the running program's executable (/proc/self/exe) into `buffer`
// of `size` bytes; false, with an empty buffer, when it cannot be read or does not fit.
bool executablePath(char* buffer, size_t size);

// ---- directories -----------------------------------------------------------------------------
// Calls `visit` with the name (no directory) of every entry of `directory` whose name matches
// the shell wildcard `pattern` (fnmatch, no flags), in the order the system lists them. "." and
// ".." are never passed. False when the directory cannot be opened.
typedef void (*DirectoryVisitor)(const char* name, void* context);
bool listDirectory(const char* directory, const char* pattern, DirectoryVisitor visit, void* context);

// What a path names, following symbolic links.
enum PathKind { kPATH_NONE = 0, kPATH_REGULAR = 1, kPATH_DIRECTORY = 2, kPATH_OTHER = 3 };
PathKind pathKind(const char* path);
// True when the stream's descriptor is a terminal (isatty).
bool isTerminal(FILE* stream);

// ---- modules ---------------------------------------------------------------------------------
// True when `path` is a regular file holding a whole ELF shared object for this machine (64-bit,
// little-endian, x86-64, type ET_DYN) whose program headers, loadable segments and section
// headers all lie inside the file. The loader maps a file cut short inside a segment without
// complaint, and the process dies with SIGBUS when it touches the missing pages; this check
// refuses such a file first. Reads only the headers; never reads outside the file.
bool isCompleteSharedObject(const char* path);
// dlopen with RTLD_NOW | RTLD_LOCAL (every symbol bound at once, so that a missing one fails
// here and not later); null on failure, with the loader's message in `error` (may be null).
void* loadModule(const char* path, const char** error);

// ---- file replacement ------------------------------------------------------------------------
// A save in progress. Created by replacementOpen, ended by exactly one replacementCommit or
// replacementAbandon, which also free it.
struct Replacement;
// Opens the file a save of `path` writes to, returned in `file` ("wb" semantics):
// - `path` absent or a regular file (also behind symbolic links, which are resolved so that the
//   link keeps pointing where it did): a new unnamed (O_TMPFILE) or, where the file system has
//   none, uniquely named temporary file in the target's directory, with the target's
//   permission bits (0666 less the umask for a new file);
// - anything else (a device, a named pipe): the target itself, written in place.
// Null, with errno describing the failure, when nothing could be opened.
Replacement* replacementOpen(const char* path, FILE** file);
// Flushes, syncs and closes the file, then (unless it was written in place) gives it the
// target's name in one rename. True only when every step succeeded; otherwise the target is
// untouched and no temporary file is left.
bool replacementCommit(Replacement* replacement);
// Closes the file and removes the temporary file; the target is untouched.
void replacementAbandon(Replacement* replacement);
// True when the save writes the target in place.
bool replacementInPlace(const Replacement* replacement);

// ---- files mapped read-only ------------------------------------------------------------------
// A file mapped by mappingOpen, ended by exactly one mappingClose, which also frees it.
struct Mapping;
// Opens the regular file `path` (following symbolic links) and maps all of it read-only and
// private (mmap PROT_READ, MAP_PRIVATE); the descriptor is closed again at once. Sets `data` and
// `size` (data null for an empty file, which maps nothing). Null, with errno describing the
// failure, when it cannot be opened, is no regular file (EINVAL), or cannot be mapped (a file
// larger than the address space: ENOMEM or EOVERFLOW).
Mapping* mappingOpen(const char* path, const unsigned char** data, size_t* size);
// Unmaps the bytes and frees the mapping.
void mappingClose(Mapping* mapping);
// Releases the whole pages of the mapping within [data, data + size) (madvise MADV_DONTNEED: a
// private read-only mapping of a file reads them from the file again when touched); bytes
// outside the mapping are ignored.
void mappingRelease(Mapping* mapping, const void* data, size_t size);

}  // namespace sys
}  // namespace kesh
