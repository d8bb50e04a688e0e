// SerializeHandlerBinaryLZW.h - SerializeHandlerBinaryLZW, the binary object stream (native byte order) inside an LZW-compressed file.
#pragma once

#include <torvane/SerializeHandlerRawLZW.h>

namespace torvane {

class TORVANE_API SerializeHandlerBinaryLZW : public SerializeHandlerRawLZW {
 public:
  // A new ChunkProcessorBinary writing the native byte order.
  ChunkProcessor* createChunkProcessor() const override;
};

}  // namespace torvane
