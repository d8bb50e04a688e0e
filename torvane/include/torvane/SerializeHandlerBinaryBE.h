// SerializeHandlerBinaryBE.h - SerializeHandlerBinaryBE, the big-endian binary object stream in an uncompressed file.
#pragma once

#include <torvane/SerializeHandlerRaw.h>

namespace torvane {

class TORVANE_API SerializeHandlerBinaryBE : public SerializeHandlerRaw {
 public:
  // A new ChunkProcessorBinary writing big-endian.
  ChunkProcessor* createChunkProcessor() const override;
};

}  // namespace torvane
