// SerializeHandlerRaw.cpp - the stream chain of an uncompressed file, and the chains of every
// built-in handler.
#include <torvane/SerializeHandlerRaw.h>

#include <torvane/FileStream.h>
#include <torvane/StreamAdapterLZSS.h>
#include <torvane/StreamAdapterLZW.h>

namespace torvane {

namespace {

// The tracker labels of a chain's allocations, by compression.
struct ChainLabels {
  const char* file;
  const char* adapter;
};
const ChainLabels kLabels[] = {
    {"(FileStream by SerializeHandlerRaw)", nullptr},
    {"(FileStream by SerializeHandlerRawLZSS)", "(StreamAdapterLZSS by SerializeHandlerRawLZSS)"},
    {"(FileStream by SerializeHandlerRawLZW)", "(StreamAdapterLZW by SerializeHandlerRawLZW)"},
};

// A new FileStream opened on `name`; null when it cannot be opened.
Stream* openFile(const char* name, bool write, const char* label) {
  (void)label;  // dropped by the plain release build
  if (name == nullptr) return nullptr;
  FileStream* pFile = KESH_NEW(label) FileStream;
  if (!pFile->open(name, write ? Stream::kWRITE : Stream::kREAD)) {
    delete pFile;
    return nullptr;
  }
  return pFile;
}

// `pAdapter` attached to `pBelow` with ownership and prepared for the direction (the adapters
// have no common base for the preparation).
template <class Adapter>
Stream* prepare(Adapter* pAdapter, Stream* pBelow, bool write) {
  pAdapter->attach(pBelow, true);
  if (write) {
    pAdapter->initializeWrite();
  } else {
    pAdapter->initializeRead();
  }
  return pAdapter;
}

}  // namespace

Stream* SerializeHandlerRaw::createStream(const char* name, bool write, Stream* base) const {
  return createChain(kCOMPRESSION_NONE, name, write, base);
}

Stream* SerializeHandlerRaw::createChain(COMPRESSION compression, const char* name, bool write,
                                         Stream* base) {
  KESH_ASSERT(compression >= kCOMPRESSION_NONE && compression <= kCOMPRESSION_LZW);
  const ChainLabels& labels = kLabels[compression];
  Stream* pBelow = base != nullptr ? base : openFile(name, write, labels.file);
  if (pBelow == nullptr || compression == kCOMPRESSION_NONE) return pBelow;
  (void)labels.adapter;  // dropped by the plain release build
  if (compression == kCOMPRESSION_LZSS) {
    return prepare(KESH_NEW(labels.adapter) StreamAdapterLZSS, pBelow, write);
  }
  return prepare(KESH_NEW(labels.adapter) StreamAdapterLZW, pBelow, write);
}

}  // namespace torvane
