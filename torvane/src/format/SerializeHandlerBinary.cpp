// SerializeHandlerBinary.cpp - the binary object stream in the writer's native byte order
// (little-endian) in an uncompressed file, and the processor of every binary handler.
#include <torvane/SerializeHandlerBinary.h>

namespace torvane {

ChunkProcessor* SerializeHandlerBinary::createChunkProcessor() const {
  return createProcessor(ChunkProcessorBinary::kENDIAN_NATIVE,
                         "(ChunkProcessorBinary by SerializeHandlerBinary)");
}

ChunkProcessor* SerializeHandlerBinary::createProcessor(ChunkProcessorBinary::ENDIAN endian,
                                                        const char* label) {
  (void)label;  // dropped by the plain release build
  ChunkProcessorBinary* pProcessor = KESH_NEW(label) ChunkProcessorBinary;
  pProcessor->setEndian(endian);
  return pProcessor;
}

}  // namespace torvane
