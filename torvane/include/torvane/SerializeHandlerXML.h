// SerializeHandlerXML.h - SerializeHandlerXML, the XML object document in an uncompressed file.
#pragma once

#include <torvane/SerializeHandlerRaw.h>

namespace torvane {

class TORVANE_API SerializeHandlerXML : public SerializeHandlerRaw {
 public:
  // A new ChunkProcessorXML.
  ChunkProcessor* createChunkProcessor() const override;
};

}  // namespace torvane
