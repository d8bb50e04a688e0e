// ChunkProcessorXML.cpp - the XML object-document format: what reading and writing share. The
// writer lives in ChunkProcessorXMLWriter.cpp, the reader in ChunkProcessorXMLReader.cpp.
#include <torvane/ChunkProcessorXML.h>

#include <torvane/ObjectStreamFormat.h>
#include <torvane/PrimitiveOperator.h>

#include "format/XMLFieldRecord.h"
#include "format/XMLLibrary.h"
#include "format/XMLSaxReader.h"
#include "format/XMLTextWriter.h"

namespace torvane {

// Shared by every instance: getMaxObjects reads it to pick between the wide and the original
// object limit.
bool ChunkProcessorXML::_wideDocumentAllowed = true;

ChunkProcessorXML::ChunkProcessorXML()
    : ChunkProcessor(ReaderVoice{"ChunkProcessorXML", "<", ">"}),
      _bLibrary(false),
      _bWriteFailed(false),
      _bWide(false),
      _bNeedsWide(false),
      _bWideNext(false),
      _pOut(nullptr),
      _pSax(nullptr),
      _pEvents(nullptr),
      _pRecord(nullptr),
      _pLastField(nullptr),
      _nLastFieldName(0),
      _pLastClass(nullptr),
      _nLastClassName(0),
      _nFieldMatch(0),
      _pLinkRecords(nullptr),
      _nLinkRecords(0),
      _nLinkNext(0) {
  // Sets the read state that the initializer list leaves out (section depths, flags, object and
  // link lists) to its empty start.
  _releaseRead();
}

ChunkProcessorXML::~ChunkProcessorXML() {
  // postParsing clears _bLibrary before terminating the XML library, so the two calls here end it
  // at most once.
  if (isHeaderPending()) postParsing();
  if (_pOut != nullptr) _releaseWrite();
  postParsing();
}

int ChunkProcessorXML::getXMLLibraryUsers() { return XMLLibrary::getUsers(); }

// Follows the class-wide flag, not whether the document being read declared form="wide".
int ChunkProcessorXML::getMaxObjects() const {
  return _wideDocumentAllowed ? ObjectStreamFormat::kMaxWideObjects
                              : ObjectStreamFormat::kMaxObjects;
}

}  // namespace torvane
