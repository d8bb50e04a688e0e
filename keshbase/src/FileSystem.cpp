// FileSystem.cpp - kesh::FileSystem: forwards to the operating-system seam.
#include <keshbase/FileSystem.h>

#include "SystemFileSystem.h"

#include <cerrno>

namespace kesh {

// Wraps the system handle. openReplacement creates it, and exactly one of commitReplacement or
// abandonReplacement deletes it.
struct FileSystem::Replacement {
  sys::Replacement* pSys;
};

struct FileSystem::Mapping {
  sys::Mapping* pSys;
};

bool FileSystem::getExecutablePath(char* buffer, unsigned int size) {
  return sys::executablePath(buffer, size);
}

bool FileSystem::findFiles(const char* directory, const char* pattern, FileVisitor visit, void* context) {
  // Null arguments are refused with false before the system listing is reached.
  if (directory == nullptr || pattern == nullptr || visit == nullptr) return false;
  return sys::listDirectory(directory, pattern, visit, context);
}

FileSystem::PathKind FileSystem::getPathKind(const char* path) {
  // The system layer's number is cast directly, so the two numberings must agree.
  return static_cast<PathKind>(sys::pathKind(path));
}

bool FileSystem::isTerminal(FILE* stream) {
  return stream != nullptr && sys::isTerminal(stream);
}

bool FileSystem::isLoadableModule(const char* path) {
  return path != nullptr && sys::isCompleteSharedObject(path);
}

void* FileSystem::loadModule(const char* path, const char** error) {
  // Cleared first, so a null path leaves *error null.
  if (error != nullptr) *error = nullptr;
  if (path == nullptr) return nullptr;
  return sys::loadModule(path, error);
}

FileSystem::Replacement* FileSystem::openReplacement(const char* path, FILE** file) {
  sys::Replacement* pSys = sys::replacementOpen(path, file);
  if (pSys == nullptr) return nullptr;
  return new Replacement{pSys};
}

bool FileSystem::commitReplacement(Replacement* replacement) {
  if (replacement == nullptr) return false;
  const bool ok = sys::replacementCommit(replacement->pSys);
  // The handle is consumed even when the commit fails, so it must not be abandoned afterwards.
  delete replacement;
  return ok;
}

void FileSystem::abandonReplacement(Replacement* replacement) {
  if (replacement == nullptr) return;
  sys::replacementAbandon(replacement->pSys);
  delete replacement;
}

bool FileSystem::isReplacementInPlace(const Replacement* replacement) {
  return replacement != nullptr && sys::replacementInPlace(replacement->pSys);
}

FileSystem::Mapping* FileSystem::mapFile(const char* path, const unsigned char** data,
                                         size_t* size) {
  // The outputs are reset first, so every failure leaves *data null and *size 0; a missing
  // argument sets errno to EINVAL.
  if (data != nullptr) *data = nullptr;
  if (size != nullptr) *size = 0;
  if (path == nullptr || data == nullptr || size == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  sys::Mapping* pSys = sys::mappingOpen(path, data, size);
  if (pSys == nullptr) return nullptr;
  return new Mapping{pSys};
}

void FileSystem::releaseMappedPages(Mapping* mapping, const void* data, size_t size) {
  if (mapping == nullptr || data == nullptr) return;
  // The mapping stays open; only the given range is passed on.
  sys::mappingRelease(mapping->pSys, data, size);
}

void FileSystem::unmapFile(Mapping* mapping) {
  if (mapping == nullptr) return;
  sys::mappingClose(mapping->pSys);
  // The wrapper is deleted, so the handle must not be used again.
  delete mapping;
}

}  // namespace kesh
