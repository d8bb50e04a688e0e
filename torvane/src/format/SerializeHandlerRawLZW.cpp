// SerializeHandlerRawLZW.cpp - the stream chain of a LZW-compressed file.
#include <torvane/SerializeHandlerRawLZW.h>

#include <torvane/SerializeHandlerRaw.h>

namespace torvane {

Stream* SerializeHandlerRawLZW::createStream(const char* name, bool write, Stream* base) const {
  return SerializeHandlerRaw::createChain(SerializeHandlerRaw::kCOMPRESSION_LZW, name, write, base);
}

}  // namespace torvane
