// SerializeHandlerRawLZSS.cpp - the stream chain of a LZSS-compressed file.
#include <torvane/SerializeHandlerRawLZSS.h>

#include <torvane/SerializeHandlerRaw.h>
#include <torvane/StreamAdapterLZSS.h>

namespace torvane {

Stream* SerializeHandlerRawLZSS::createStream(const char* name, bool write, Stream* base) const {
  return SerializeHandlerRaw::chainAdapter(
      KESH_NEW("(StreamAdapterLZSS by SerializeHandlerRawLZSS)") StreamAdapterLZSS, name, write, base,
      "(FileStream by SerializeHandlerRawLZSS)");
}

}  // namespace torvane
