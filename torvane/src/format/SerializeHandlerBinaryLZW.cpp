// SerializeHandlerBinaryLZW.cpp - the binary object stream (native byte order) inside an LZW-compressed file.
#include <torvane/SerializeHandlerBinaryLZW.h>

#include <torvane/SerializeHandlerBinary.h>

namespace torvane {

ChunkProcessor* SerializeHandlerBinaryLZW::createChunkProcessor() const {
  return SerializeHandlerBinary::createProcessor(
      ChunkProcessorBinary::kENDIAN_NATIVE, "(ChunkProcessorBinary by SerializeHandlerBinaryLZW)");
}

}  // namespace torvane
