// SerializeHandlerBinary.h - SerializeHandlerBinary, the binary object stream in the writer's
// native byte order (little-endian) in an uncompressed file.
//
// createProcessor makes the processor of every binary handler (this one, SerializeHandlerBinaryLE,
// SerializeHandlerBinaryBE, SerializeHandlerBinaryLZSS, SerializeHandlerBinaryLZW), which differ
// only in the byte order they write and in their stream chain.
#pragma once

#include <torvane/ChunkProcessorBinary.h>
#include <torvane/SerializeHandlerRaw.h>

namespace torvane {

class TORVANE_API SerializeHandlerBinary : public SerializeHandlerRaw {
 public:
  // A new ChunkProcessorBinary writing the native byte order (little-endian).
  ChunkProcessor* createChunkProcessor() const override;

  // A new ChunkProcessorBinary writing `endian`, labelled `label` in the allocation tracker (a
  // text that outlives the processor, such as a literal); the caller owns it.
  static ChunkProcessor* createProcessor(ChunkProcessorBinary::ENDIAN endian, const char* label);
};

}  // namespace torvane
