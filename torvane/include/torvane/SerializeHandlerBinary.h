// SerializeHandlerBinary.h - SerializeHandlerBinary, the binary object stream in the writer's native byte order (little-endian) in an uncompressed file.
#pragma once

#include <torvane/SerializeHandlerRaw.h>

namespace torvane {

class TORVANE_API SerializeHandlerBinary : public SerializeHandlerRaw {
 public:
  // A new ChunkProcessorBinary writing the native byte order (little-endian).
  ChunkProcessor* createChunkProcessor() const override;
};

}  // namespace torvane
