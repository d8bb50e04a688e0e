// SerializeHandlerRawLZW.cpp - the stream chain of a LZW-compressed file.
#include <torvane/SerializeHandlerRawLZW.h>

#include <torvane/SerializeHandlerRaw.h>
#include <torvane/StreamAdapterLZW.h>

namespace torvane {

Stream* SerializeHandlerRawLZW::createStream(const char* name, bool write, Stream* base) const {
  return SerializeHandlerRaw::chainAdapter(
      KESH_NEW("(StreamAdapterLZW by SerializeHandlerRawLZW)") StreamAdapterLZW, name, write, base,
      "(FileStream by SerializeHandlerRawLZW)");
}

}  // namespace torvane
