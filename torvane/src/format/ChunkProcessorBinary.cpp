// ChunkProcessorBinary.cpp - the binary object-stream format: writer with back-patched sizes,
// padding and CRC, and the bounded reader with schema matching by name.
#include <torvane/ChunkProcessorBinary.h>

#include <torvane/ArrayFieldAbstract.h>
#include <torvane/ClassObject.h>
#include <torvane/FieldObject.h>
#include <torvane/LibraryBase.h>
#include <torvane/Object.h>
#include <torvane/ObjectArrayFieldAbstract.h>
#include <torvane/ObjectDatabase.h>
#include <torvane/ObjectFieldAbstract.h>
#include <torvane/ObjectSystem.h>
#include <torvane/PrimitiveFieldAbstract.h>
#include <torvane/PrimitiveOperatorBE.h>
#include <torvane/PrimitiveOperatorLE.h>
#include <torvane/Stream.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace torvane {

bool ChunkProcessorBinary::_verifyClass = true;
bool ChunkProcessorBinary::_verifyCRC = false;
bool ChunkProcessorBinary::_strictFieldSize = true;

namespace {

// The magic as the little-endian number whose bytes are "TRVX"; read in the other order it is
// "XVRT".
const unsigned int kMagicLE = 0x58565254u;

// Local ids run to 22,766: the global id of every object is a positive 16-bit value.
const int kMaxObjects = 22766;
// Class references and super references are s16; external ids run to 32,767.
const int kMaxClasses = 32767;
const int kMaxImports = 32768;

// First chunk of a payload read from a stream of unknown size; each next chunk doubles.
const unsigned int kFirstChunk = 64 * 1024;

// The byte a zero-length payload window points to.
const unsigned char kEmptyPayload[1] = {0};

// entry[0] is the byte-wise table; entry[k][b] is the CRC step of byte b followed by k zero
// bytes, so that eight bytes are folded in with eight lookups.
struct CRCTable {
  unsigned int entry[8][256];
  constexpr CRCTable() : entry() {
    for (unsigned int i = 0; i < 256; ++i) {
      unsigned int c = i << 24;
      for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) != 0 ? (c << 1) ^ 0x04C11DB7u : c << 1;
      entry[0][i] = c;
    }
    for (int k = 1; k < 8; ++k) {
      for (unsigned int i = 0; i < 256; ++i) {
        const unsigned int c = entry[k - 1][i];
        entry[k][i] = (c << 8) ^ entry[0][c >> 24];
      }
    }
  }
};
constexpr CRCTable kCRCTable;

unsigned int bigEndian32(const unsigned char* p) {
  return static_cast<unsigned int>(p[0]) << 24 | static_cast<unsigned int>(p[1]) << 16 |
         static_cast<unsigned int>(p[2]) << 8 | p[3];
}

// The CRC register after `size` more bytes, eight at a time through the tables.
unsigned int crcTables(unsigned int crc, const unsigned char* p, unsigned int size) {
  const unsigned int(&t)[8][256] = kCRCTable.entry;
  for (; size >= 8; size -= 8, p += 8) {
    const unsigned int a = crc ^ bigEndian32(p);
    const unsigned int b = bigEndian32(p + 4);
    crc = t[7][a >> 24] ^ t[6][(a >> 16) & 0xFF] ^ t[5][(a >> 8) & 0xFF] ^ t[4][a & 0xFF] ^
          t[3][b >> 24] ^ t[2][(b >> 16) & 0xFF] ^ t[1][(b >> 8) & 0xFF] ^ t[0][b & 0xFF];
  }
  for (; size > 0; --size, ++p) crc = (crc << 8) ^ t[0][(crc >> 24) ^ *p];
  return crc;
}

#if defined(__x86_64__)
// x^n mod P for the CRC polynomial P, as a 32-bit polynomial.
constexpr unsigned int xPowerModP(int n) {
  unsigned int r = 1;
  for (int i = 0; i < n; ++i) r = (r & 0x80000000u) != 0 ? (r << 1) ^ 0x04C11DB7u : r << 1;
  return r;
}

// Carry-less multiplication folds the data 16 bytes at a time: with 16 bytes read as one 128-bit
// polynomial A = H x^64 + L (first byte highest), A x^D = H x^(D+64) + L x^D, which is congruent
// to H (x^(D+64) mod P) + L (x^D mod P), a polynomial of under 96 bits, to which the bytes D bits
// further on are added. Four accumulators fold 64-byte strides independently and are then folded
// into one. The register after the folded bytes is A x^32 mod P: the table CRC of A's 16 bytes
// from a zero register. Returns the register after the whole multiple of 16 bytes.
__attribute__((target("pclmul,ssse3"))) inline __m128i fold(__m128i a, __m128i k, __m128i next) {
  return _mm_xor_si128(
      _mm_xor_si128(_mm_clmulepi64_si128(a, k, 0x11), _mm_clmulepi64_si128(a, k, 0x00)), next);
}

// The 16 bytes of block `block` as one big-endian 128-bit value.
__attribute__((target("pclmul,ssse3"))) inline __m128i loadBlock(const unsigned char* p,
                                                                 unsigned int block,
                                                                 __m128i reverse) {
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * block)),
                          reverse);
}

__attribute__((target("pclmul,ssse3"))) unsigned int crcFolded(unsigned int crc,
                                                               const unsigned char* p,
                                                               unsigned int blocks) {
  const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m128i k128 = _mm_set_epi64x(xPowerModP(192), xPowerModP(128));
  const __m128i k512 = _mm_set_epi64x(xPowerModP(576), xPowerModP(512));
  __m128i a =
      _mm_xor_si128(loadBlock(p, 0, reverse), _mm_set_epi32(static_cast<int>(crc), 0, 0, 0));
  unsigned int i = 1;
  if (blocks >= 8) {
    __m128i a1 = loadBlock(p, 1, reverse), a2 = loadBlock(p, 2, reverse),
            a3 = loadBlock(p, 3, reverse);
    for (i = 4; i + 4 <= blocks; i += 4) {
      a = fold(a, k512, loadBlock(p, i, reverse));
      a1 = fold(a1, k512, loadBlock(p, i + 1, reverse));
      a2 = fold(a2, k512, loadBlock(p, i + 2, reverse));
      a3 = fold(a3, k512, loadBlock(p, i + 3, reverse));
    }
    a = fold(fold(fold(a, k128, a1), k128, a2), k128, a3);
  }
  for (; i < blocks; ++i) a = fold(a, k128, loadBlock(p, i, reverse));
  unsigned char bytes[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), _mm_shuffle_epi8(a, reverse));
  return crcTables(0, bytes, 16);
}

bool hasCarrylessMultiply() {
  static const bool bHas = (__builtin_cpu_init(), __builtin_cpu_supports("pclmul") &&
                                                      __builtin_cpu_supports("ssse3"));
  return bHas;
}
#endif

const char* nameOf(const ClassObject* pClass) {
  return pClass != nullptr && pClass->getClassName() != nullptr ? pClass->getClassName() : "";
}

const char* nameOf(const FieldObject* pField) {
  return pField != nullptr && pField->getFieldName() != nullptr ? pField->getFieldName() : "";
}

// Sizes an array member to the element count read for it. The count must fit the field's
// recorded bytes at `width` bytes an element, so that a forged count never allocates more than
// the stream holds, and the member must take it; otherwise a report at error level and false.
template <class ArrayField>
bool sizeArray(const ArrayField* pArray, Object* pObject, int n, unsigned int size, unsigned int width,
               const char* unit) {
  if (n < 0 || size < 4 || static_cast<unsigned int>(n) > (size - 4) / width) {
    kesh::Platform::diagnosis(kesh::kERROR, "ChunkProcessorBinary : array [%s] of %d %s in %u bytes.\n",
                              nameOf(pArray), n, unit, size);
    return false;
  }
  pArray->setArraySize(pObject, n);
  if (pArray->getArraySize(pObject) != n) {
    kesh::Platform::diagnosis(kesh::kERROR, "ChunkProcessorBinary : array [%s] refused %d elements.\n",
                              nameOf(pArray), n);
    return false;
  }
  return true;
}

}  // namespace

ChunkProcessorBinary::ChunkProcessorBinary()
    : _eEndian(kENDIAN_NATIVE),
      _pPayload(nullptr),
      _nPayloadSize(0),
      _nPayloadStart(0),
      _nObjects(0),
      _nHeaderPos(0),
      _nObjectPos(0),
      _nFieldPos(0),
      _bInMemory(false),
      _bWriteFailed(false),
      _pLastClass(nullptr),
      _nLastClassRef(0),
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
  unsigned char bytes[4];
  memcpy(bytes, &magic, 4);
  return memcmp(bytes, "TRVX", 4) == 0 || memcmp(bytes, "XVRT", 4) == 0;
}

unsigned int ChunkProcessorBinary::computeCRC(const void* data, unsigned int size) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  unsigned int crc = 0xFFFFFFFFu;
#if defined(__x86_64__)
  if (size >= 64 && hasCarrylessMultiply()) {
    const unsigned int blocks = size / 16;
    crc = crcFolded(crc, p, blocks);
    p += 16 * blocks;
    size -= 16 * blocks;
  }
#endif
  return crcTables(crc, p, size) ^ 0xFFFFFFFFu;
}

PrimitiveOperatorBinary* ChunkProcessorBinary::_operator() const {
  return static_cast<PrimitiveOperatorBinary*>(getPrimitiveOperator());
}

// ==== reading ====================================================================================

void ChunkProcessorBinary::preParsing() {
  delete getPrimitiveOperator();
  setPrimitiveOperator(nullptr);
  free(_pPayload);
  _pPayload = nullptr;
  _bInMemory = false;
  _classTags.setSize(0);
  _fieldTags.setSize(0);
  Stream* pStream = getStream();
  unsigned char magic[4] = {0, 0, 0, 0};
  unsigned int got = 0;
  while (pStream != nullptr && got < 4) {
    const unsigned int k = pStream->read(magic + got, 4 - got);
    if (k == 0) break;
    got += k;
  }
  unsigned int value = 0;
  memcpy(&value, magic, 4);
  PrimitiveOperatorBinary* pOperator = nullptr;
  if (got == 4 && memcmp(magic, "TRVX", 4) == 0) {
    pOperator = KESH_NEW("(PrimitiveOperatorLE by ChunkProcessorBinary)") PrimitiveOperatorLE;
  } else if (got == 4 && memcmp(magic, "XVRT", 4) == 0) {
    pOperator = KESH_NEW("(PrimitiveOperatorBE by ChunkProcessorBinary)") PrimitiveOperatorBE;
  } else {
    diagnosis(kesh::kERROR, "Invalid magic-number 0x%08x.\nThis stream is not acceptable.", value);
    return;
  }
  pOperator->setReadStream(pStream);
  pOperator->setTargetDatabase(getObjectDatabase());
  setPrimitiveOperator(pOperator);
}

bool ChunkProcessorBinary::doParsing() {
  if (getPrimitiveOperator() == nullptr) return false;
  if (!processHeader()) return false;
  if (isBreakOnHeader()) return true;
  return buildObjects();
}

void ChunkProcessorBinary::postParsing() {
  PrimitiveOperator* pOperator = getPrimitiveOperator();
  if (pOperator != nullptr) pOperator->setReadStream(nullptr);
  delete pOperator;
  setPrimitiveOperator(nullptr);
  free(_pPayload);
  _pPayload = nullptr;
  _bInMemory = false;
  _classTags.setSize(0);
  _fieldTags.setSize(0);
}

bool ChunkProcessorBinary::_broken(const char* where) const {
  diagnosis(kesh::kERROR, "ChunkProcessorBinary : the stream is broken in %s (error %d).\n", where,
            static_cast<int>(getPrimitiveOperator()->getLastError()));
  return false;
}

bool ChunkProcessorBinary::_bufferPayload(unsigned int n) {
  PrimitiveOperatorBinary& op = *_operator();
  Stream* pStream = getStream();
  const unsigned int known = getStreamSizeHint() != 0
                                 ? getStreamSizeHint()
                                 : (pStream != nullptr ? pStream->getStreamSize() : 0);
  free(_pPayload);
  _pPayload = nullptr;
  // A sized stream was checked to hold the payload: one block. Otherwise the block grows only
  // after the bytes it holds have arrived.
  unsigned int capacity = known != 0 || n < kFirstChunk ? n : kFirstChunk;
  unsigned int got = 0;
  if (n > 0)
    _pPayload =
        static_cast<unsigned char*>(KESH_MALLOC(capacity, "(payload by ChunkProcessorBinary)"));
  while (got < n) {
    while (got < capacity) {
      const unsigned int k =
          pStream != nullptr ? pStream->read(_pPayload + got, capacity - got) : 0;
      if (k == 0) break;
      got += k;
    }
    if (got < capacity) break;
    if (got == n) break;
    capacity = n - got > got ? got * 2 : n;
    _pPayload = static_cast<unsigned char*>(realloc(_pPayload, capacity));
  }
  if (got < n) {
    diagnosis(kesh::kERROR,
              "ChunkProcessorBinary : the stream ends inside the payload (%u of %u bytes).\n", got,
              n);
    free(_pPayload);
    _pPayload = nullptr;
    return false;
  }
  op.setReadMemory(n > 0 ? _pPayload : kEmptyPayload, n);
  _bInMemory = true;
  return true;
}

bool ChunkProcessorBinary::processHeader() {
  PrimitiveOperatorBinary& op = *_operator();
  ObjectDatabase* pDatabase = getObjectDatabase();
  String text;
  if (!isHeaderPending()) {
    short major = 0, minor = 0;
    unsigned int crc = 0;
    op >> major >> minor >> _nPayloadSize >> crc;
    if (op.getLastError() != PrimitiveOperator::kERROR_NONE) return _broken("the header");
    _nPayloadStart = op.getReadCount();
    Stream* pStream = getStream();
    const unsigned int known = getStreamSizeHint() != 0
                                   ? getStreamSizeHint()
                                   : (pStream != nullptr ? pStream->getStreamSize() : 0);
    if (known != 0 && (known < 16 || _nPayloadSize > known - 16)) {
      diagnosis(kesh::kERROR,
                "ChunkProcessorBinary : a payload of %u bytes does not fit a stream of %u bytes.\n",
                _nPayloadSize, known);
      return false;
    }
    if (_verifyCRC || !isBreakOnHeader()) {
      if (!_bufferPayload(_nPayloadSize)) return false;
      if (_verifyCRC &&
          computeCRC(_pPayload != nullptr ? _pPayload : kEmptyPayload, _nPayloadSize) != crc) {
        diagnosis(kesh::kERROR, "Broken CRC");
        return false;
      }
    } else {
      op.setReadLimit(_nPayloadSize);
    }

    // Meta information.
    for (;;) {
      signed char key = 0;
      op >> key;
      if (op.getLastError() != PrimitiveOperator::kERROR_NONE)
        return _broken("the meta information");
      if (key == 0) break;
      op.readRawString(text, false);
      if (op.getLastError() != PrimitiveOperator::kERROR_NONE)
        return _broken("the meta information");
      if (key > 0 && key < ObjectDatabase::kN_METAINFO) {
        pDatabase->setMetaInfo(static_cast<ObjectDatabase::METAINFO>(key), text.get());
      } else {
        diagnosis(kesh::kWARNING,
                  "ChunkProcessorBinary : meta key %d is unknown; its text is ignored.\n", key);
      }
    }
    op.readRawString(text, true);
    if (op.getLastError() != PrimitiveOperator::kERROR_NONE) return _broken("the database name");
    pDatabase->setDatabaseName(text.get());
    if (isBreakOnHeader()) return true;
  }
  if (!_bInMemory) {
    // Continuing a header-only read: the rest of the payload into memory.
    const unsigned int consumed = op.getReadCount() - _nPayloadStart;
    if (consumed > _nPayloadSize || !_bufferPayload(_nPayloadSize - consumed)) return false;
  }

  // Libraries.
  ObjectSystem* pSystem = Object::getObjectSystem();
  for (;;) {
    const unsigned int n = op.readRawString(text, true);
    if (op.getLastError() != PrimitiveOperator::kERROR_NONE) return _broken("the library list");
    if (n == 0) break;
    int version = 0;
    op >> version;
    if (op.getLastError() != PrimitiveOperator::kERROR_NONE) return _broken("the library list");
    const LibraryBase* pLibrary =
        pSystem != nullptr ? pSystem->getLibraryByName(text.get()) : nullptr;
    if (_verifyClass) {
      if (pLibrary == nullptr) {
        diagnosis(kesh::kERROR, "library not found <%s> \n", text.get());
        return false;
      }
      if (!pLibrary->testVersion(version)) {
        diagnosis(kesh::kERROR, "library <%s> rejects version %d \n", text.get(), version);
        return false;
      }
    }
    if (pLibrary != nullptr) {
      pDatabase->addLibrary(pLibrary);
      pDatabase->setLocalLibraryVersion(pLibrary, version);
    }
  }

  if (!_readClasses()) return false;

  // Exports.
  for (;;) {
    const unsigned int n = op.readRawString(text, true);
    if (op.getLastError() != PrimitiveOperator::kERROR_NONE) return _broken("the export list");
    if (n == 0) break;
    short globalId = 0;
    op >> globalId;
    if (op.getLastError() != PrimitiveOperator::kERROR_NONE) return _broken("the export list");
    appendExportSymbol(text.get(), globalToLocalId(globalId));
  }

  // Imports.
  for (int extId = 0;; ++extId) {
    const unsigned int n = op.readRawString(text, true);
    if (op.getLastError() != PrimitiveOperator::kERROR_NONE) return _broken("the import list");
    if (n == 0) break;
    if (extId >= kMaxImports) {
      diagnosis(kesh::kERROR, "ChunkProcessorBinary : more than %d import symbols.\n", kMaxImports);
      return false;
    }
    appendImportSymbol(text.get(), extId);
  }

  short nObjects = 0;
  op >> nObjects;
  if (op.getLastError() != PrimitiveOperator::kERROR_NONE) return _broken("the object count");
  // Every object record takes at least 6 bytes (class reference and size).
  if (nObjects < 0 || nObjects > kMaxObjects ||
      static_cast<unsigned int>(nObjects) * 6u > op.getReadLeft()) {
    diagnosis(kesh::kERROR, "ChunkProcessorBinary : object count %d is out of range.\n", nObjects);
    return false;
  }
  _nObjects = nObjects;
  allocLocalObjectList(nObjects);
  return true;
}

void ChunkProcessorBinary::addClassTag(int index, const ClassObject* pClass) {
  _classTags.setSize(static_cast<unsigned int>(index) + 1);
  ClassTag& tag = _classTags[static_cast<unsigned int>(index)];
  tag.pClass = pClass;
  tag.firstField = static_cast<int>(_fieldTags.getSize());
  tag.fieldCount = 0;
  tag.super = 0;
}

void ChunkProcessorBinary::addFieldToClassTag(int index, const FieldObject* pField,
                                              unsigned int storageSize) {
  const ClassObject* pClass = _classTags[static_cast<unsigned int>(index)].pClass;
  FieldTag& field = _fieldTags[_fieldTags.getSize()];
  field.pEntry = pField != nullptr && pClass != nullptr ? pClass->getFieldPlan().find(pField)
                                                        : nullptr;
  field.pField = field.pEntry != nullptr ? pField : nullptr;
  field.storageSize = storageSize;
  ++_classTags[static_cast<unsigned int>(index)].fieldCount;
}

bool ChunkProcessorBinary::_readClasses() {
  PrimitiveOperatorBinary& op = *_operator();
  ObjectSystem* pSystem = Object::getObjectSystem();
  String name;
  addClassTag(0, nullptr);
  for (int i = 1;; ++i) {
    const unsigned int n = op.readRawString(name, true);
    if (op.getLastError() != PrimitiveOperator::kERROR_NONE) return _broken("the class list");
    if (n == 0) break;
    if (i > kMaxClasses) {
      diagnosis(kesh::kERROR, "ChunkProcessorBinary : more than %d classes.\n", kMaxClasses);
      return false;
    }
    const ClassObject* pClass = pSystem != nullptr ? pSystem->getClassByName(name.get()) : nullptr;
    signed char flags = 0;
    short super = 0;
    op >> flags >> super;
    if (op.getLastError() != PrimitiveOperator::kERROR_NONE) return _broken("the class list");
    if (pClass == nullptr && (flags & 1) != 0) {
      diagnosis(kesh::kERROR, "missing required class [%s].\n", name.get());
      return false;
    }
    if (super >= i || super < 0) {
      diagnosis(kesh::kERROR, "class dependency has a probrem.");
      return false;
    }
    if (pClass != nullptr) {
      for (int k = 1; k < i; ++k) {
        if (_classTags[static_cast<unsigned int>(k)].pClass == pClass) {
          diagnosis(kesh::kERROR, "ChunkProcessorBinary : class [%s] is listed twice.\n",
                    name.get());
          return false;
        }
      }
      // The nearest recorded ancestor the program knows must be an ancestor here too, so that
      // every class record an object's fields are read through is one of its own classes.
      int ancestor = super;
      while (ancestor != 0 && _classTags[static_cast<unsigned int>(ancestor)].pClass == nullptr) {
        ancestor = _classTags[static_cast<unsigned int>(ancestor)].super;
      }
      const ClassObject* pAncestor = _classTags[static_cast<unsigned int>(ancestor)].pClass;
      if (pAncestor != nullptr && !pClass->isSubClassOf(pAncestor)) {
        diagnosis(kesh::kERROR, "class hierarchy not match between [%s] and [%s].\n", name.get(),
                  nameOf(pAncestor));
        return false;
      }
    }
    addClassTag(i, pClass);
    _classTags[static_cast<unsigned int>(i)].super = super;
    if (!_readFields(i, name.get())) return false;
  }
  return true;
}

bool ChunkProcessorBinary::_readFields(int index, const char* className) {
  PrimitiveOperatorBinary& op = *_operator();
  const ClassObject* pClass = _classTags[static_cast<unsigned int>(index)].pClass;
  String name;
  for (;;) {
    const unsigned int n = op.readRawString(name, true);
    if (op.getLastError() != PrimitiveOperator::kERROR_NONE) return _broken("a field list");
    if (n == 0) return true;
    signed char flags = 0;
    short storedSize = 0;
    op >> flags >> storedSize;
    if (op.getLastError() != PrimitiveOperator::kERROR_NONE) return _broken("a field list");
    if (storedSize < 0) {
      diagnosis(kesh::kERROR, "ChunkProcessorBinary : in class [%s] : field [%s] has size %d.\n",
                className, name.get(), storedSize);
      return false;
    }
    // The running class's own persisted field of that name (level 0 of its plan).
    const FieldObject* pField = nullptr;
    if (pClass != nullptr && n > 1) {
      const FieldPlan& plan = pClass->getFieldPlan();
      for (unsigned int k = 0; k < plan.getOwnCount(); ++k) {
        const char* fieldName = plan[k].pField->getFieldName();
        if (fieldName != nullptr && strcmp(fieldName, name.get()) == 0) {
          pField = plan[k].pField;
          break;
        }
      }
    }
    if (pField == nullptr) {
      // A field of a class the program does not know is not looked for: the class itself was
      // allowed to be missing.
      if (pClass != nullptr && (flags & 1) != 0) {
        diagnosis(kesh::kERROR, "in class [%s] : required field [%s] missing.\n", className,
                  name.get());
        return false;
      }
    } else {
      const ClassTag& tag = _classTags[static_cast<unsigned int>(index)];
      for (int k = 0; k < tag.fieldCount; ++k) {
        if (_fieldTags[static_cast<unsigned int>(tag.firstField + k)].pField == pField) {
          diagnosis(kesh::kERROR,
                    "ChunkProcessorBinary : in class [%s] : field [%s] is listed twice.\n",
                    className, name.get());
          return false;
        }
      }
      const unsigned int running = pClass->getFieldPlan().find(pField)->storageSize;
      if (running != static_cast<unsigned int>(storedSize)) {
        if (_strictFieldSize) {
          diagnosis(kesh::kERROR,
                    "in class [%s] : storage size not match.\nfield [%s] : %d != %d.\n", className,
                    nameOf(pField->getRTTI()), static_cast<int>(running), storedSize);
          return false;
        }
        diagnosis(kesh::kWARNING,
                  "in class [%s] : storage size not match.\nfield [%s] : %d != %d.\n", className,
                  nameOf(pField->getRTTI()), static_cast<int>(running), storedSize);
        // Its bytes are skipped: reading them with the new size would misread the stream.
        pField = nullptr;
      }
    }
    addFieldToClassTag(index, pField, static_cast<unsigned int>(storedSize));
  }
}

int ChunkProcessorBinary::_versionOf(const ClassObject* pClass) const {
  const LibraryBase* pLibrary = pClass != nullptr ? pClass->getLibrary() : nullptr;
  if (pLibrary == nullptr) return 0;
  const ObjectDatabase* pDatabase = getObjectDatabase();
  for (int i = 0; i < pDatabase->getNumLibraries(); ++i) {
    if (pDatabase->getLibrary(i) == pLibrary) return pDatabase->getLocalLibraryVersion(pLibrary);
  }
  return pLibrary->getVersion();
}

bool ChunkProcessorBinary::buildObjects() {
  PrimitiveOperatorBinary& op = *_operator();
  // The reader's progress lines are printed from debug level 4 on; below, not even asked for.
  _bTrace = getDebugLevel() >= 4;
  ObjectDatabase* pDatabase = getObjectDatabase();
  const int nTags = static_cast<int>(_classTags.getSize());
  for (int i = 0; i < _nObjects; ++i) {
    short classRef = 0;
    unsigned int size = 0;
    op >> classRef >> size;
    if (op.getLastError() != PrimitiveOperator::kERROR_NONE) return _broken("an object record");
    if (classRef < 1 || classRef >= nTags) {
      diagnosis(kesh::kERROR, "ChunkProcessorBinary : object #%d refers to class %d of %d.\n", i,
                classRef, nTags - 1);
      return false;
    }
    if (size > op.getReadLeft()) {
      diagnosis(kesh::kERROR, "ChunkProcessorBinary : object #%d claims %u bytes, %u are left.\n",
                i, size, op.getReadLeft());
      return false;
    }
    const unsigned int start = op.getReadCount();
    const ClassObject* pClass = _classTags[static_cast<unsigned int>(classRef)].pClass;
    if (pClass == nullptr) {
      // Skipped; its entry stays empty, which resolveLocalObjectChain reports.
      op.skipRead(size);
      continue;
    }
    if (_bTrace) dprintf(4, "restoring object [%s]...\n", nameOf(pClass));
    if (!pClass->isConcrete()) {
      diagnosis(kesh::kERROR, "ChunkProcessorBinary : object #%d of abstract class [%s].\n", i,
                nameOf(pClass));
      return false;
    }
    Object* pObject = pClass->_create(__FILE__, __LINE__);
    if (pObject == nullptr) {
      diagnosis(kesh::kERROR, "ChunkProcessorBinary : class [%s] created no object.\n",
                nameOf(pClass));
      return false;
    }
    // The database's link is the only one from here on: it destroys the object on failure.
    if (!pDatabase->addCreatedObject(pObject)) {
      pObject->unlink();
      return false;
    }
    pObject->unlink();
    if (!setLocalObject(i, pObject)) return false;
    if (!processField(pObject, classRef)) return false;
    if (op.getReadCount() - start != size) {
      diagnosis(kesh::kERROR,
                "ChunkProcessorBinary : object #%d of class [%s] takes %u bytes, its record %u.\n",
                i, nameOf(pClass), op.getReadCount() - start, size);
      return false;
    }
  }
  if (!resolveLocalObjectChain()) return false;

  const ClassObject* pLastClass = nullptr;
  int version = 0;
  for (int i = 0; i < pDatabase->getNumObjects(); ++i) {
    Object* pObject = pDatabase->getObject(i);
    if (pObject->getRTTI() != pLastClass) {
      pLastClass = pObject->getRTTI();
      version = _versionOf(pLastClass);
    }
    if (!pObject->postDeserialize(version)) {
      diagnosis(kesh::kERROR, "postDeserialize rejected by %s.\n", nameOf(pLastClass));
      return false;
    }
  }
  return registExportList();
}

bool ChunkProcessorBinary::processField(Object* pObject, int tagIndex) {
  PrimitiveOperatorBinary& op = *_operator();
  // Every class record of the object's chain is read; records of classes the program does not
  // know are skipped by their recorded sizes.
  for (int t = tagIndex; t != 0; t = _classTags[static_cast<unsigned int>(t)].super) {
    const ClassTag tag = _classTags[static_cast<unsigned int>(t)];
    for (int k = 0; k < tag.fieldCount; ++k) {
      const FieldTag& field = _fieldTags[static_cast<unsigned int>(tag.firstField + k)];
      unsigned int size = field.storageSize;
      if (size == 0) {
        op >> size;
        if (op.getLastError() != PrimitiveOperator::kERROR_NONE) return _broken("a field size");
        if (size > op.getReadLeft()) {
          diagnosis(kesh::kERROR,
                    "ChunkProcessorBinary : a field of class [%s] claims %u bytes, %u are left.\n",
                    nameOf(tag.pClass), size, op.getReadLeft());
          return false;
        }
      }
      const unsigned int start = op.getReadCount();
      if (tag.pClass == nullptr || field.pEntry == nullptr) {
        if (_bTrace) dprintf(4, "  skip %d bytes as unknown field\n", static_cast<int>(size));
        if (!op.skipRead(size)) return _broken("an unknown field");
        continue;
      }
      const FieldPlan::Entry& entry = *field.pEntry;
      const FieldObject* pField = entry.pField;
      switch (entry.kind) {
        case FieldPlan::kFIELD_PRIMITIVE: {
          if (_bTrace) dprintf(4, "  restoring primitive field [%s]\n", nameOf(pField));
          if (!entry.pPrimitive->restore(pObject, op)) {
            diagnosis(kesh::kWARNING, "failed restoring from binary");
            return _broken("a primitive field");
          }
          break;
        }
        case FieldPlan::kFIELD_OBJECT: {
          if (_bTrace) dprintf(4, "  restoring object field [%s]\n", nameOf(pField));
          short globalId = 0;
          op >> globalId;
          if (op.getLastError() != PrimitiveOperator::kERROR_NONE)
            return _broken("an object field");
          if (!resolveObjectField(pObject, entry.pLink, globalId)) return false;
          break;
        }
        case FieldPlan::kFIELD_ARRAY: {
          if (_bTrace) dprintf(4, "  restoring primitive array field [%s]\n", nameOf(pField));
          const ArrayFieldAbstract* pArray = entry.pArray;
          int n = 0;
          op >> n;
          if (op.getLastError() != PrimitiveOperator::kERROR_NONE) return _broken("an array field");
          if (!sizeArray(pArray, pObject, n, size, entry.elementWidth, "elements")) return false;
          for (int index = 0; index < n; ++index) {
            if (!pArray->restoreByIndex(pObject, index, op)) {
              diagnosis(kesh::kWARNING, "failed restoring from binary");
              return _broken("a primitive array field");
            }
          }
          break;
        }
        default: {
          if (_bTrace) dprintf(4, "  restoring object array field [%s]\n", nameOf(pField));
          const ObjectArrayFieldAbstract* pArray = entry.pLinkArray;
          int n = 0;
          op >> n;
          if (op.getLastError() != PrimitiveOperator::kERROR_NONE)
            return _broken("an object array field");
          if (!sizeArray(pArray, pObject, n, size, entry.elementWidth, "links")) return false;
          for (int index = 0; index < n; ++index) {
            short globalId = 0;
            op >> globalId;
            if (op.getLastError() != PrimitiveOperator::kERROR_NONE)
              return _broken("an object array field");
            if (!resolveObjectField(pObject, pArray, index, globalId)) return false;
          }
          break;
        }
      }
      if (op.getReadCount() - start != size) {
        diagnosis(
            kesh::kERROR,
            "ChunkProcessorBinary : field [%s] of class [%s] takes %u bytes, its record %u.\n",
            nameOf(pField), nameOf(tag.pClass), op.getReadCount() - start, size);
        return false;
      }
    }
  }
  return true;
}

// ==== writing ====================================================================================

void ChunkProcessorBinary::_failWrite() { _bWriteFailed = true; }

void ChunkProcessorBinary::_writeName(const char* text, bool byteCount, const char* what) {
  if (text == nullptr) text = "";
  const size_t limit = byteCount ? 126 : 32766;
  if (strlen(text) > limit) {
    diagnosis(kesh::kERROR, "ChunkProcessorBinary : %s [%.40s...] is longer than %u characters.\n",
              what, text, static_cast<unsigned int>(limit));
    _failWrite();
    return;
  }
  _operator()->writeRawString(text, byteCount);
}

void ChunkProcessorBinary::_patch32(unsigned int position, unsigned int value) {
  unsigned char* p = getPrimitiveOperator()->getWriteBuffer() + position;
  if (_eEndian == kENDIAN_BIG) {
    p[0] = static_cast<unsigned char>(value >> 24);
    p[1] = static_cast<unsigned char>(value >> 16);
    p[2] = static_cast<unsigned char>(value >> 8);
    p[3] = static_cast<unsigned char>(value);
  } else {
    p[0] = static_cast<unsigned char>(value);
    p[1] = static_cast<unsigned char>(value >> 8);
    p[2] = static_cast<unsigned char>(value >> 16);
    p[3] = static_cast<unsigned char>(value >> 24);
  }
}

void ChunkProcessorBinary::_writeLink(const Object* pTarget) {
  PrimitiveOperator& op = *getPrimitiveOperator();
  // The links as the database recorded them while collecting come in the same order: a record
  // whose target is this one holds its id (an object of the database is never an import).
  if (_nLinkNext < _nLinkRecords) {
    const ObjectDatabase::LinkRecord& record = _pLinkRecords[_nLinkNext++];
    if (record.pTarget == pTarget && record.id >= 0 && pTarget != nullptr) {
      op << static_cast<short>(localToGlobalId(record.id));
      return;
    }
  }
  const ObjectDatabase* pDatabase = getObjectDatabase();
  short globalId = 0;
  if (pTarget != nullptr) {
    const int importId = pDatabase->getImportObjectId(pTarget);
    const int objectId = importId >= 0 ? -1 : pDatabase->getObjectId(pTarget);
    if (importId >= 0 && importId < kMaxImports) {
      globalId = static_cast<short>(externalToGlobalId(importId));
    } else if (objectId >= 0) {
      globalId = static_cast<short>(localToGlobalId(objectId));
    } else {
      diagnosis(
          kesh::kERROR,
          "ChunkProcessorBinary : field [%s] of <%s> links an object <%s> that is neither in the "
          "database nor imported.\n",
          nameOf(_pCurrentField), _pCurrentObject->getClassName(), pTarget->getClassName());
      _failWrite();
    }
  }
  op << globalId;
}

void ChunkProcessorBinary::preWriting() {
  KESH_ASSERT(
      "internal error : endian mode" &&
      (_eEndian == kENDIAN_NATIVE || _eEndian == kENDIAN_LITTLE || _eEndian == kENDIAN_BIG));
  delete getPrimitiveOperator();
  PrimitiveOperatorBinary* pOperator = nullptr;
  if (_eEndian == kENDIAN_BIG) {
    pOperator = KESH_NEW("(PrimitiveOperatorBE by ChunkProcessorBinary)") PrimitiveOperatorBE;
  } else {
    pOperator = KESH_NEW("(PrimitiveOperatorLE by ChunkProcessorBinary)") PrimitiveOperatorLE;
  }
  setPrimitiveOperator(pOperator);
  ObjectDatabase* pDatabase = getObjectDatabase();
  pOperator->setTargetDatabase(pDatabase);
  // A first guess of the stream's size, so that the buffer seldom grows.
  pOperator->reserveWrite(1024 + 96 * static_cast<unsigned int>(pDatabase->getNumObjects()));
  _bWriteFailed = false;
  _pLastClass = nullptr;
  _nLastClassRef = 0;
  PrimitiveOperatorBinary& op = *pOperator;

  op << kMagicLE << static_cast<short>(1) << static_cast<short>(0);
  _nHeaderPos = op.getWriteSize();
  op << 0u << 0u;

  for (int key = ObjectDatabase::kMETA_COPYRIGHT; key < ObjectDatabase::kN_METAINFO; ++key) {
    const char* text = pDatabase->getMetaInfo(static_cast<ObjectDatabase::METAINFO>(key));
    if (text == nullptr || text[0] == 0) continue;
    op << static_cast<signed char>(key);
    _writeName(text, false, "a meta text");
  }
  op << static_cast<signed char>(0);
  _writeName(pDatabase->getDatabaseName(), true, "the database name");

  for (int i = 0; i < pDatabase->getNumLibraries(); ++i) {
    const LibraryBase* pLibrary = pDatabase->getLibrary(i);
    _writeName(pLibrary->getLibraryName(), true, "a library name");
    op << pLibrary->getVersion();
  }
  op << static_cast<signed char>(0);

  for (int i = 0; i < pDatabase->getNumClasses(); ++i) {
    const ClassObject* pClass = pDatabase->getClassObject(i);
    _writeName(pClass->getClassName(), true, "a class name");
    const ClassObject* pSuper = pClass->getSuperClass();
    op << static_cast<signed char>(1)
       << static_cast<short>(pSuper != nullptr ? pDatabase->getClassId(pSuper) + 1 : 0);
    const FieldPlan& plan = pClass->getFieldPlan();
    for (unsigned int k = 0; k < plan.getOwnCount(); ++k) {
      const FieldPlan::Entry& entry = plan[k];
      _writeName(entry.pField->getFieldName(), true, "a field name");
      op << static_cast<signed char>(entry.pField->getFieldRequirement() != 0 ? 1 : 0)
         << static_cast<short>(entry.storageSize);
    }
    op << static_cast<signed char>(0);
  }
  op << static_cast<signed char>(0);

  for (int i = 0; i < pDatabase->getNumExportSymbols(); ++i) {
    _writeName(pDatabase->getExportSymbol(i), true, "an export symbol");
    op << static_cast<short>(
        localToGlobalId(pDatabase->getObjectId(pDatabase->getExportObject(i))));
  }
  op << static_cast<signed char>(0);
  for (int i = 0; i < pDatabase->getNumImportSymbols(); ++i) {
    _writeName(pDatabase->getImportSymbol(i), true, "an import symbol");
  }
  op << static_cast<signed char>(0);
  op << static_cast<short>(pDatabase->getNumObjects());
}

void ChunkProcessorBinary::writeObjectBegin(int globalId) {
  PrimitiveOperator& op = *getPrimitiveOperator();
  _pLinkRecords = getObjectDatabase()->getRecordedLinks(globalToLocalId(globalId), _nLinkRecords);
  _nLinkNext = 0;
  const ClassObject* pClass = _pCurrentObject->getRTTI();
  if (pClass != _pLastClass) {
    _pLastClass = pClass;
    _nLastClassRef = static_cast<short>(getObjectDatabase()->getClassId(pClass) + 1);
  }
  op << _nLastClassRef;
  _nObjectPos = op.getWriteSize();
  op << 0u;
}

void ChunkProcessorBinary::writeObjectEnd() {
  const unsigned int size = getPrimitiveOperator()->getWriteSize();
  _patch32(_nObjectPos, size - _nObjectPos - 4);
}

void ChunkProcessorBinary::writeFieldBegin() {
  if (_nCurrentStorageSize != 0) return;
  PrimitiveOperator& op = *getPrimitiveOperator();
  _nFieldPos = op.getWriteSize();
  op << 0u;
}

void ChunkProcessorBinary::writeFieldEnd() {
  if (_nCurrentStorageSize != 0) return;
  const unsigned int size = getPrimitiveOperator()->getWriteSize();
  _patch32(_nFieldPos, size - _nFieldPos - 4);
}

void ChunkProcessorBinary::writePrimitiveValue() {
  KESH_ASSERT(_pCurrentObject != 0);
  KESH_ASSERT(_pCurrentEntry->kind == FieldPlan::kFIELD_PRIMITIVE);
  const PrimitiveFieldAbstract* pField = _pCurrentEntry->pPrimitive;
  if (!pField->dump(_pCurrentObject, *getPrimitiveOperator()) && !_bWriteFailed) {
    diagnosis(kesh::kERROR,
              "ChunkProcessorBinary : field [%s] of <%s> cannot be written (error %d).\n",
              nameOf(pField), _pCurrentObject->getClassName(),
              static_cast<int>(getPrimitiveOperator()->getLastError()));
    _failWrite();
  }
}

void ChunkProcessorBinary::writeObjectValue() {
  _writeLink(_pCurrentEntry->pLink->getObject(_pCurrentObject));
}

void ChunkProcessorBinary::writePrimitiveArray() {
  const ArrayFieldAbstract* pField = _pCurrentEntry->pArray;
  PrimitiveOperator& op = *getPrimitiveOperator();
  const int n = pField->getArraySize(_pCurrentObject);
  op << n;
  for (int i = 0; i < n; ++i) {
    if (!pField->dumpByIndex(_pCurrentObject, i, op) && !_bWriteFailed) {
      diagnosis(kesh::kERROR,
                "ChunkProcessorBinary : element %d of [%s] of <%s> cannot be written (error %d).\n",
                i, nameOf(pField), _pCurrentObject->getClassName(),
                static_cast<int>(op.getLastError()));
      _failWrite();
    }
  }
}

void ChunkProcessorBinary::writeObjectArray() {
  const ObjectArrayFieldAbstract* pField = _pCurrentEntry->pLinkArray;
  PrimitiveOperator& op = *getPrimitiveOperator();
  const int n = pField->getArraySize(_pCurrentObject);
  op << n;
  for (int i = 0; i < n; ++i) _writeLink(pField->getObjectByIndex(_pCurrentObject, i));
}

bool ChunkProcessorBinary::postWriting() {
  PrimitiveOperator* pOperator = getPrimitiveOperator();
  PrimitiveOperator& op = *pOperator;
  static const unsigned char kZeros[32] = {};
  const unsigned int padding = (32 - op.getWriteSize() % 32) % 32;
  for (unsigned int i = 0; i < padding; ++i) op << kZeros[i];
  const unsigned int size = op.getWriteSize();
  _patch32(_nHeaderPos, size - _nHeaderPos - 8);
  _patch32(_nHeaderPos + 4,
           computeCRC(op.getWriteBuffer() + _nHeaderPos + 8, size - _nHeaderPos - 8));
  bool bWritten = false;
  if (op.getLastError() != PrimitiveOperator::kERROR_NONE || _bWriteFailed) {
    diagnosis(kesh::kERROR,
              "ChunkProcessorBinary : the database does not fit the format (error %d); "
              "nothing written.\n",
              static_cast<int>(op.getLastError()));
  } else {
    const unsigned int taken = getStream()->write(op.getWriteBuffer(), size);
    bWritten = taken == size;
    if (!bWritten) {
      diagnosis(kesh::kERROR, "ChunkProcessorBinary : the stream took %u of %u bytes.\n", taken,
                size);
    }
  }
  delete pOperator;
  setPrimitiveOperator(nullptr);
  return bWritten;
}

}  // namespace torvane
