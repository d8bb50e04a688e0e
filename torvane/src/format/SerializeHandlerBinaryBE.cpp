// SerializeHandlerBinaryBE.cpp - the big-endian binary object stream in an uncompressed file.
#include <torvane/SerializeHandlerBinaryBE.h>

#include <torvane/SerializeHandlerBinary.h>

namespace torvane {

ChunkProcessor* SerializeHandlerBinaryBE::createChunkProcessor() const {
  return SerializeHandlerBinary::createProcessor(
      ChunkProcessorBinary::kENDIAN_BIG, "(ChunkProcessorBinaryBE by SerializeHandlerBinaryBE)");
}

}  // namespace torvane
