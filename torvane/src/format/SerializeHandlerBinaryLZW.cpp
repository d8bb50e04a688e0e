// SerializeHandlerBinaryLZW.cpp - the binary object stream (native byte order) inside an LZW-compressed file.
#include <torvane/SerializeHandlerBinaryLZW.h>

#include <torvane/ChunkProcessorBinary.h>

namespace torvane {

ChunkProcessor* SerializeHandlerBinaryLZW::createChunkProcessor() const {
  ChunkProcessorBinary* pProcessor = KESH_NEW("(ChunkProcessorBinary by SerializeHandlerBinaryLZW)") ChunkProcessorBinary;
  pProcessor->setEndian(ChunkProcessorBinary::kENDIAN_NATIVE);
  return pProcessor;
}

}  // namespace torvane
