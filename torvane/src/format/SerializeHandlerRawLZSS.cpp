// SerializeHandlerRawLZSS.cpp - the stream chain of a LZSS-compressed file.
#include <torvane/SerializeHandlerRawLZSS.h>

#include <torvane/SerializeHandlerRaw.h>
#include <torvane/StreamAdapterLZSS.h>

namespace torvane {

Stream* SerializeHandlerRawLZSS::createStream(const char* name, bool write, Stream* base) const {
  Stream* pBelow = base;
  if (pBelow == nullptr) {
    pBelow = SerializeHandlerRaw::openFile(name, write, "(FileStream by SerializeHandlerRawLZSS)");
    if (pBelow == nullptr) return nullptr;
  }
  StreamAdapterLZSS* pAdapter = KESH_NEW("(StreamAdapterLZSS by SerializeHandlerRawLZSS)") StreamAdapterLZSS;
  pAdapter->attach(pBelow, true);
  if (write) {
    pAdapter->initializeWrite();
  } else {
    pAdapter->initializeRead();
  }
  return pAdapter;
}

}  // namespace torvane
