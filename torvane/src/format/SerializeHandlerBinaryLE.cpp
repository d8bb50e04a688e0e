// SerializeHandlerBinaryLE.cpp - the little-endian binary object stream in an uncompressed file.
#include <torvane/SerializeHandlerBinaryLE.h>

#include <torvane/SerializeHandlerBinary.h>

namespace torvane {

ChunkProcessor* SerializeHandlerBinaryLE::createChunkProcessor() const {
  return SerializeHandlerBinary::createProcessor(
      ChunkProcessorBinary::kENDIAN_LITTLE, "(ChunkProcessorBinaryLE by SerializeHandlerBinaryLE)");
}

}  // namespace torvane
