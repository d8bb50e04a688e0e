// SerializeHandlerRawLZW.cpp - the stream chain of a LZW-compressed file.
#include <torvane/SerializeHandlerRawLZW.h>

#include <torvane/SerializeHandlerRaw.h>
#include <torvane/StreamAdapterLZW.h>

namespace torvane {

Stream* SerializeHandlerRawLZW::createStream(const char* name, bool write, Stream* base) const {
  Stream* pBelow = base;
  if (pBelow == nullptr) {
    pBelow = SerializeHandlerRaw::openFile(name, write, "(FileStream by SerializeHandlerRawLZW)");
    if (pBelow == nullptr) return nullptr;
  }
  StreamAdapterLZW* pAdapter = KESH_NEW("(StreamAdapterLZW by SerializeHandlerRawLZW)") StreamAdapterLZW;
  pAdapter->attach(pBelow, true);
  if (write) {
    pAdapter->initializeWrite();
  } else {
    pAdapter->initializeRead();
  }
  return pAdapter;
}

}  // namespace torvane
