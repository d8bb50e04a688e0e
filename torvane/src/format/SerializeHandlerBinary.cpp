// SerializeHandlerBinary.cpp - the binary object stream in the writer's native byte order (little-endian) in an uncompressed file.
#include <torvane/SerializeHandlerBinary.h>

#include <torvane/ChunkProcessorBinary.h>

namespace torvane {

ChunkProcessor* SerializeHandlerBinary::createChunkProcessor() const {
  ChunkProcessorBinary* pProcessor = KESH_NEW("(ChunkProcessorBinary by SerializeHandlerBinary)") ChunkProcessorBinary;
  pProcessor->setEndian(ChunkProcessorBinary::kENDIAN_NATIVE);
  return pProcessor;
}

}  // namespace torvane
