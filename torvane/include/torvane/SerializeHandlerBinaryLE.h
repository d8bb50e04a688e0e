// SerializeHandlerBinaryLE.h - SerializeHandlerBinaryLE, the little-endian binary object stream in an uncompressed file.
#pragma once

#include <torvane/SerializeHandlerRaw.h>

namespace torvane {

class TORVANE_API SerializeHandlerBinaryLE : public SerializeHandlerRaw {
 public:
  // A new ChunkProcessorBinary writing little-endian.
  ChunkProcessor* createChunkProcessor() const override;
};

}  // namespace torvane
