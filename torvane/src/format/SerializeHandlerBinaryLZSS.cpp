// SerializeHandlerBinaryLZSS.cpp - the binary object stream (native byte order) inside an LZSS-compressed file.
#include <torvane/SerializeHandlerBinaryLZSS.h>

#include <torvane/ChunkProcessorBinary.h>

namespace torvane {

ChunkProcessor* SerializeHandlerBinaryLZSS::createChunkProcessor() const {
  ChunkProcessorBinary* pProcessor = KESH_NEW("(ChunkProcessorBinary by SerializeHandlerBinaryLZSS)") ChunkProcessorBinary;
  pProcessor->setEndian(ChunkProcessorBinary::kENDIAN_NATIVE);
  return pProcessor;
}

}  // namespace torvane
