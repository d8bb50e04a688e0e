// SerializeHandlerBinaryLE.cpp - the little-endian binary object stream in an uncompressed file.
#include <torvane/SerializeHandlerBinaryLE.h>

#include <torvane/ChunkProcessorBinary.h>

namespace torvane {

ChunkProcessor* SerializeHandlerBinaryLE::createChunkProcessor() const {
  ChunkProcessorBinary* pProcessor = KESH_NEW("(ChunkProcessorBinaryLE by SerializeHandlerBinaryLE)") ChunkProcessorBinary;
  pProcessor->setEndian(ChunkProcessorBinary::kENDIAN_LITTLE);
  return pProcessor;
}

}  // namespace torvane
