// SerializeHandlerBinaryLZSS.h - SerializeHandlerBinaryLZSS, the binary object stream (native byte order) inside an LZSS-compressed file.
#pragma once

#include <torvane/SerializeHandlerRawLZSS.h>

namespace torvane {

class TORVANE_API SerializeHandlerBinaryLZSS : public SerializeHandlerRawLZSS {
 public:
  // A new ChunkProcessorBinary writing the native byte order.
  ChunkProcessor* createChunkProcessor() const override;
};

}  // namespace torvane
