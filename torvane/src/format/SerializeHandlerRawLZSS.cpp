// SerializeHandlerRawLZSS.cpp - the stream chain of a LZSS-compressed file.
#include <torvane/SerializeHandlerRawLZSS.h>

#include <torvane/SerializeHandlerRaw.h>

namespace torvane {

Stream* SerializeHandlerRawLZSS::createStream(const char* name, bool write, Stream* base) const {
  return SerializeHandlerRaw::createChain(SerializeHandlerRaw::kCOMPRESSION_LZSS, name, write,
                                          base);
}

}  // namespace torvane
