// SerializeHandlerBinaryBE.cpp - the big-endian binary object stream in an uncompressed file.
#include <torvane/SerializeHandlerBinaryBE.h>

#include <torvane/ChunkProcessorBinary.h>

namespace torvane {

ChunkProcessor* SerializeHandlerBinaryBE::createChunkProcessor() const {
  ChunkProcessorBinary* pProcessor = KESH_NEW("(ChunkProcessorBinaryBE by SerializeHandlerBinaryBE)") ChunkProcessorBinary;
  pProcessor->setEndian(ChunkProcessorBinary::kENDIAN_BIG);
  return pProcessor;
}

}  // namespace torvane
