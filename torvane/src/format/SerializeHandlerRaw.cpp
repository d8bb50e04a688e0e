// SerializeHandlerRaw.cpp - the stream chain of an uncompressed file.
#include <torvane/SerializeHandlerRaw.h>

#include <torvane/FileStream.h>

namespace torvane {

Stream* SerializeHandlerRaw::createStream(const char* name, bool write, Stream* base) const {
  if (base != nullptr) return base;
  return openFile(name, write, "(FileStream by SerializeHandlerRaw)");
}

Stream* SerializeHandlerRaw::openFile(const char* name, bool write, const char* comment) {
  (void)comment;  // dropped by the plain release build
  if (name == nullptr) return nullptr;
  FileStream* pFile = KESH_NEW(comment) FileStream;
  if (!pFile->open(name, write ? Stream::kWRITE : Stream::kREAD)) {
    delete pFile;
    return nullptr;
  }
  return pFile;
}

}  // namespace torvane
