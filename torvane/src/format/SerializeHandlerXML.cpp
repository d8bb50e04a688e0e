// SerializeHandlerXML.cpp - the XML object document in an uncompressed file.
#include <torvane/SerializeHandlerXML.h>

#include <torvane/ChunkProcessorXML.h>

namespace torvane {

ChunkProcessor* SerializeHandlerXML::createChunkProcessor() const {
  return KESH_NEW("(ChunkProcessorXML by SerializeHandlerXML)") ChunkProcessorXML;
}

}  // namespace torvane
