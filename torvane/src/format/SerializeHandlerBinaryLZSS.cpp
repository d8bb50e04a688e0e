// SerializeHandlerBinaryLZSS.cpp - the binary object stream (native byte order) inside an LZSS-compressed file.
#include <torvane/SerializeHandlerBinaryLZSS.h>

#include <torvane/SerializeHandlerBinary.h>

namespace torvane {

ChunkProcessor* SerializeHandlerBinaryLZSS::createChunkProcessor() const {
  return SerializeHandlerBinary::createProcessor(
      ChunkProcessorBinary::kENDIAN_NATIVE, "(ChunkProcessorBinary by SerializeHandlerBinaryLZSS)");
}

}  // namespace torvane
