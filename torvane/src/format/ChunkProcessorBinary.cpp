// ChunkProcessorBinary.cpp - the binary object-stream format: construction, byte order, magic
// and checksum. Reading is in ChunkProcessorBinaryReader.cpp, writing in
// ChunkProcessorBinaryWriter.cpp.
#include <torvane/ChunkProcessorBinary.h>

#include <torvane/ObjectStreamFormat.h>
#include <torvane/PrimitiveOperatorBinary.h>

#include "format/CRC32.h"

namespace torvane {

bool ChunkProcessorBinary::_verifyClass = true;
bool ChunkProcessorBinary::_verifyCRC = false;
bool ChunkProcessorBinary::_strictFieldSize = true;
bool ChunkProcessorBinary::_wideFormAllowed = true;

ChunkProcessorBinary::ChunkProcessorBinary()
    : ChunkProcessor(ReaderVoice{"ChunkProcessorBinary", "[", "]"}),
      _eEndian(kENDIAN_NATIVE),
      _pPayload(nullptr),
      _pPayloadData(nullptr),
      _nPayloadSize(0),
      _nPayloadStart(0),
      _nObjects(0),
      _nCurrentLocalId(0),
      _nHeaderPos(0),
      _nObjectPos(0),
      _nFieldPos(0),
      _bInMemory(false),
      _bWriteFailed(false),
      _bWide(false),
      _bNeedsWide(false),
      _nMaxStreamSize(ObjectStreamFormat::kMaxStreamSize),
      _pLastClass(nullptr),
      _nLastClassRef(0),
      _pPlanBegin(nullptr),
      _bTrace(false),
      _pLinkRecords(nullptr),
      _nLinkRecords(0),
      _nLinkNext(0) {}

ChunkProcessorBinary::~ChunkProcessorBinary() {
  if (isHeaderPending()) postParsing();
  delete getPrimitiveOperator();
  setPrimitiveOperator(nullptr);
  free(_pPayload);
}

void ChunkProcessorBinary::setEndian(ENDIAN endian) {
  KESH_ASSERT("internal error : endian mode" &&
              (endian == kENDIAN_NATIVE || endian == kENDIAN_LITTLE || endian == kENDIAN_BIG));
  _eEndian = endian;
}

bool ChunkProcessorBinary::isMagicNumber(unsigned int magic) {
  return ObjectStreamFormat::hasBinaryMagic(&magic, sizeof(magic)) ||
         ObjectStreamFormat::hasWideBinaryMagic(&magic, sizeof(magic));
}

int ChunkProcessorBinary::getMaxObjects() const {
  return _wideFormAllowed ? ObjectStreamFormat::kMaxWideObjects : ObjectStreamFormat::kMaxObjects;
}

unsigned int ChunkProcessorBinary::computeCRC(const void* data, unsigned int size) {
  return CRC32::compute(data, size);
}

unsigned int ChunkProcessorBinary::extendCRC(unsigned int crc, const void* data,
                                             unsigned int size) {
  return CRC32::extend(crc, data, size);
}

}  // namespace torvane
