// StreamAdapterLZW.cpp - LZW encoder and decoder.
//
// The encoder finds the extension (current string, next byte) in an open-addressed hash table
// of 16384 slots instead of walking the extension list of the current entry; both give the same
// code, since each (prefix, byte) pair is created once per dictionary period. Codes go into a
// 64-bit accumulator, most significant bit first, which is stored whole after every code; the
// output advances by the bytes completed, so that no branch depends on where codes end.
//
// The decoder writes the decoded strings one after the other into a history (_pText) and hands
// them to the caller from there. Every entry's string also lies in that history, where the
// previous code's string was followed by the first byte of the next one, so an entry keeps the
// position of that place and decoding a code is a copy of 16 bytes at a time. An entry whose
// place has left the kept history is written backwards along its prefix links instead.
//
// Over a stream that cannot read ahead (a socket) the decoder takes exactly the bytes of each code;
// it takes them straight from the bytes that stream shows as received (viewBuffered) and consumes
// them together, so that a code costs no call into the stream below.
#include <torvane/StreamAdapterLZW.h>

#include <cstring>

namespace torvane {

namespace {

const char kName[] = "StreamAdapterLZW";
const unsigned char kKind = 2;
const unsigned int kFirstCode = 256;
const unsigned int kDictSize = 4096;
const unsigned int kStartWidth = 9;
// The decoder creates each entry one code after the encoder, so it starts over one entry
// earlier: both sides start over between the same two codes.
const unsigned int kDecoderLastNext = kDictSize - 2;

const unsigned int kHashBits = 14;
const unsigned int kHashSize = 1u << kHashBits;
const unsigned int kHashMask = kHashSize - 1;
// A slot holds (prefix code << 8 | byte) << 12 | code, 0 when empty (no entry has code 0).
// Decoder history: decoded strings are written one after the other and delivered from there.
// When it fills (and everything is delivered), its last kHistoryKeep bytes move to its start.
const unsigned int kLongestString = kDictSize - kFirstCode + 1;  // 3841 bytes
const unsigned int kHistoryKeep = 32768;
const unsigned int kHistoryLimit = kHistoryKeep + 65536;  // no code starts at or after this
const unsigned int kTextSize = kHistoryLimit + kLongestString + 64;  // and 16-byte pieces past a string

// Slot of the extension of string `code` by byte `c`: a multiplicative hash of the byte, known
// before the code is, xor-ed with the code spread over the whole table (a bijection for each
// byte), so that only a shift and an xor lie between finding a code and looking up its extension.
inline unsigned int hashSlot(unsigned int code, unsigned int c) {
  return ((c * 0x9E3779B1u) >> (32 - kHashBits)) ^ (code << (kHashBits - 12));
}

inline void store64BigEndian(unsigned char* out, uint64_t value) {
  value = __builtin_bswap64(value);
  std::memcpy(out, &value, 8);
}

// Writes the string of `code` (length bytes) to [out, out + length), last byte first.
inline void writeString(const StreamAdapterLZW::LinkNode* dict, unsigned int code, unsigned char* out,
                        unsigned int length) {
  unsigned char* p = out + length;
  while (code >= kFirstCode) {
    const StreamAdapterLZW::LinkNode& node = dict[code];
    *--p = node.byte;
    code = node.prefix;
  }
  *--p = static_cast<unsigned char>(code);
}

// ---- decoder steps (inlined into the decoder loop) ------------------------------------------------

// Writes the string of entry `code` to text + end, where the decoder's history ends, and returns
// its length and (in *firstByte) its first byte. `code` is an entry below `next`, or `next`
// itself: the entry being made, the previous code's string followed by its own first byte. The
// string is copied in 16-byte pieces from where it was last decoded when all of it lies before
// the output (the pieces may pick up bytes past it, which the next string overwrites); otherwise
// it is written backwards along the prefix links.
__attribute__((always_inline)) inline unsigned int copyEntry(const StreamAdapterLZW::LinkNode* dict,
                                                             unsigned char* text, uint32_t base, unsigned int end,
                                                             unsigned int code, unsigned int next, unsigned int prev,
                                                             unsigned int* firstByte) {
  unsigned char* const out = text + end;
  const bool making = code == next;
  const StreamAdapterLZW::LinkNode& node = dict[making ? prev : code];
  unsigned int length = node.length;
  const uint32_t offset = node.position - base;
  if (node.length > 1 && offset < end) {
    const unsigned char* from = text + offset;
    for (unsigned int i = 0; i < length; i += 16) {
      unsigned char piece[16];
      std::memcpy(piece, from + i, 16);
      std::memcpy(out + i, piece, 16);
    }
  } else {
    writeString(dict, making ? prev : code, out, length);
  }
  *firstByte = node.first;
  if (making) out[length++] = static_cast<unsigned char>(node.first);
  return length;
}

// Creates entry `next`: the string of `prev` (decoded at `prevPosition`, counted from the start of
// the data) followed by `byte`.
__attribute__((always_inline)) inline void addEntry(StreamAdapterLZW::LinkNode* dict, unsigned int next,
                                                    unsigned int prev, uint32_t prevPosition, unsigned int byte) {
  StreamAdapterLZW::LinkNode& node = dict[next];
  const StreamAdapterLZW::LinkNode& prefix = dict[prev];
  node.position = prevPosition;
  node.prefix = static_cast<uint16_t>(prev);
  node.length = static_cast<uint16_t>(prefix.length + 1u);
  node.byte = static_cast<uint8_t>(byte);
  node.first = prefix.first;
}

// The bytes a stream below that cannot read ahead shows as received (viewBuffered): the decoder
// takes the bytes of its codes from there and consumes them together, exactly the bytes the codes
// used, as reads of them would have taken.
struct ReceivedBytes {
  explicit ReceivedBytes(Stream* stream) : stream(stream) {}
  // Consumes what was taken and looks at what the stream holds now.
  void renew() {
    consume();
    const unsigned char* view = nullptr;  // a local: the members stay in registers
    left = stream->viewBuffered(&view);
    bytes = view;
  }
  // Appends `need` bytes (at most `left`) to the bit buffer.
  __attribute__((always_inline)) void take(unsigned int need, uint64_t& bits) {
    for (unsigned int i = 0; i < need; ++i) bits = (bits << 8) | bytes[i];
    bytes += need;
    left -= need;
    used += need;
  }
  // Consumes what was taken; nothing is left to take until the next renew.
  void consume() {
    if (used != 0) stream->consumeBuffered(used);
    used = 0;
    left = 0;
  }

  Stream* stream;
  const unsigned char* bytes = nullptr;
  unsigned int left = 0;
  unsigned int used = 0;
};

}  // namespace

StreamAdapterLZW::StreamAdapterLZW(STREAM_MODE mode)
    : _pDictValNodes(nullptr),
      _pDictLinkNodes(nullptr),
      _pText(nullptr),
      _nCurrent(0),
      _bFirst(true),
      _bEnded(false),
      _nWidth(kStartWidth),
      _nBitCount(0),
      _nBitBuffer(0),
      _nNextCode(kFirstCode),
      _nPrevCode(0),
      _nPrevPosition(0),
      _nTextBase(0),
      _nTextEnd(0),
      _nTextOut(0) {
  initialize(mode);
}

StreamAdapterLZW::~StreamAdapterLZW() {
  flush();
  // Both directions: buffers of a direction prepared before a detach are released as well.
  terminateRead();
  terminateWrite();
}

void StreamAdapterLZW::initialize(STREAM_MODE) {
  if (_pStream == nullptr) return;
  if (getStreamMode() == kREAD) {
    initializeRead();
  } else if (getStreamMode() == kWRITE) {
    initializeWrite();
  }
}

void StreamAdapterLZW::terminate() {
  if (getStreamMode() == kREAD) {
    terminateRead();
  } else if (getStreamMode() == kWRITE) {
    terminateWrite();
  }
}

void StreamAdapterLZW::attach(Stream* stream, bool own) {
  StreamAdapter::attach(stream, own);
  exchangeHeader(kKind, kName);
  if (getAdapterState() == kADAPTER_OK) initialize(getStreamMode());
}

void StreamAdapterLZW::initializeRead() {
  if (_pDictLinkNodes == nullptr) {
    _pDictLinkNodes = static_cast<LinkNode*>(KESH_MALLOC(kDictSize * sizeof(LinkNode), "(LZW decoder dictionary)"));
    KESH_ASSERT(_pDictLinkNodes);
    if (_pDictLinkNodes == nullptr) diagnosis(kesh::kFATAL, "%s : no decoder dictionary\n", kName);
  }
  if (_pText == nullptr) {
    _pText = static_cast<unsigned char*>(KESH_MALLOC(kTextSize, "(LZW decoder text)"));
    KESH_ASSERT(_pText);
    if (_pText == nullptr) diagnosis(kesh::kFATAL, "%s : no decoder text buffer\n", kName);
  }
  for (unsigned int i = 0; i < kDictSize; ++i) {
    LinkNode& node = _pDictLinkNodes[i];
    const bool root = i < kFirstCode;
    node.position = 0;
    node.prefix = 0;
    node.length = root ? 1 : 0;
    node.byte = root ? static_cast<uint8_t>(i) : 0;
    node.first = node.byte;
  }
  _nBitBuffer = 0;
  _nBitCount = 0;
  _nWidth = kStartWidth;
  _nNextCode = kFirstCode;
  _nPrevCode = 0;
  _nPrevPosition = 0;
  _nTextBase = 0;
  _nTextEnd = 0;
  _nTextOut = 0;
  _bFirst = true;
  dropInput();
}

void StreamAdapterLZW::initializeWrite() {
  if (_pDictValNodes == nullptr) {
    _pDictValNodes = static_cast<uint32_t*>(KESH_MALLOC(kHashSize * sizeof(uint32_t), "(LZW encoder dictionary)"));
    KESH_ASSERT(_pDictValNodes);
    if (_pDictValNodes == nullptr) diagnosis(kesh::kFATAL, "%s : no encoder dictionary\n", kName);
  }
  std::memset(_pDictValNodes, 0, kHashSize * sizeof(uint32_t));
  _nBitBuffer = 0;
  _nBitCount = 0;
  _nWidth = kStartWidth;
  _nNextCode = kFirstCode;
  _nCurrent = 0;
  _bFirst = true;
  _bEnded = false;
}

void StreamAdapterLZW::terminateRead() {
  free(_pDictLinkNodes);
  free(_pText);
  _pDictLinkNodes = nullptr;
  _pText = nullptr;
}

void StreamAdapterLZW::terminateWrite() {
  free(_pDictValNodes);
  _pDictValNodes = nullptr;
}

bool StreamAdapterLZW::isTerminated() const {
  if (getAdapterState() == kADAPTER_OK && getStreamMode() == kREAD &&
      (_nTextOut < _nTextEnd || _nBitCount >= _nWidth)) {
    return false;
  }
  return StreamAdapter::isTerminated();
}

// ---- encoder -----------------------------------------------------------------------------------

unsigned int StreamAdapterLZW::_write(const unsigned char* buffer, unsigned int n) {
  if (!isAvailable() || getStreamMode() != kWRITE) return 0;
  if (n == 0) return 0;
  if (_pDictValNodes == nullptr) initializeWrite();
  if (_bEnded) {
    diagnosis(kesh::kERROR, "%s : write after the final flush refused\n", kName);
    return 0;
  }
  prepareIOBuffer();
  const unsigned char* p = buffer;
  const unsigned char* const end = buffer + n;
  if (_bFirst) {
    _nCurrent = *p++;
    _bFirst = false;
  }
  uint32_t* const table = _pDictValNodes;
  unsigned int current = _nCurrent;
  unsigned int width = _nWidth;
  unsigned int widthEnd = 1u << width;  // the next code at which the width grows
  unsigned int next = _nNextCode;
  // The waiting bits (fewer than 8) left-aligned in a 64-bit word; every code goes in below them
  // and the word is stored whole, big-endian, after which the finished bytes are passed over.
  unsigned int count = _nBitCount;
  uint64_t bits = count != 0 ? _nBitBuffer << (64 - count) : 0;
  unsigned char* const out = _pIOBuffer;
  unsigned int used = _nIOEnd;
  for (; p < end; ++p) {
    const unsigned int c = *p;
    const uint32_t key = (current << 8) | c;
    unsigned int slot = hashSlot(current, c);
    uint32_t entry;
    while ((entry = table[slot]) != 0 && (entry >> 12) != key) slot = (slot + 1) & kHashMask;
    if (__builtin_expect(entry != 0, 1)) {
      current = entry & 0xFFF;
      continue;
    }
    if (__builtin_expect(used > kIO_SIZE - 8, 0)) {
      _nIOEnd = used;
      sendOutput(kName);
      used = _nIOEnd;
    }
    bits |= static_cast<uint64_t>(current) << (64 - count - width);
    count += width;
    store64BigEndian(out + used, bits);
    const unsigned int whole = count >> 3;
    used += whole;
    bits <<= 8 * whole;
    count &= 7;
    table[slot] = (key << 12) | next;
    ++next;
    if (next == widthEnd) {
      ++width;
      widthEnd <<= 1;
    }
    if (next == kDictSize) {
      std::memset(table, 0, kHashSize * sizeof(uint32_t));
      next = kFirstCode;
      width = kStartWidth;
      widthEnd = 1u << kStartWidth;
    }
    current = c;
  }
  bits = count != 0 ? bits >> (64 - count) : 0;
  _nCurrent = current;
  _nWidth = width;
  _nNextCode = next;
  _nBitCount = count;
  _nBitBuffer = bits;
  _nIOEnd = used;
  return getAdapterState() == kADAPTER_OK ? n : 0;
}

void StreamAdapterLZW::_flush() {
  if (_pStream == nullptr || getStreamMode() != kWRITE) return;
  if (isAvailable() && !_bFirst && !_bEnded) {
    prepareIOBuffer();
    uint64_t bits = (_nBitBuffer << _nWidth) | _nCurrent;
    unsigned int count = _nBitCount + _nWidth;
    // Whole bytes, then the last bits left-aligned in one byte with zeros below.
    unsigned char tail[8];
    unsigned int length = 0;
    while (count >= 8) {
      count -= 8;
      tail[length++] = static_cast<unsigned char>(bits >> count);
    }
    if (count != 0) tail[length++] = static_cast<unsigned char>(bits << (8 - count));
    if (_nIOEnd > kIO_SIZE - length) sendOutput(kName);
    std::memcpy(_pIOBuffer + _nIOEnd, tail, length);
    _nIOEnd += length;
    _nBitBuffer = 0;
    _nBitCount = 0;
    _bEnded = true;
    sendOutput(kName);
  }
  _pStream->flush();
}

// ---- decoder -----------------------------------------------------------------------------------

bool StreamAdapterLZW::refillBits(uint64_t& bits, unsigned int& count, unsigned int width) {
  unsigned int waiting = _nIOEnd - _nIOBegin;
  const unsigned int needBytes = (width - count + 7) / 8;
  if (waiting < needBytes) waiting = fetchInput(needBytes);
  if (waiting != 0) {
    const unsigned char* in = _pIOBuffer + _nIOBegin;
    while (count <= 56 && waiting != 0) {
      bits = (bits << 8) | *in++;
      count += 8;
      --waiting;
    }
    _nIOBegin = static_cast<unsigned int>(in - _pIOBuffer);
  }
  if (count >= width) return true;
  if (count >= 8) {
    // Padding is at most 7 bits: a whole byte left over is a code cut short.
    diagnosis(kesh::kWARNING, "%s : the data ends inside a code; %u bits dropped\n", kName, count);
    count = 0;
  }
  return false;
}

unsigned int StreamAdapterLZW::_read(unsigned char* buffer, unsigned int n) {
  if (!isAvailable() || getStreamMode() != kREAD) return 0;
  if (_pDictLinkNodes == nullptr) initializeRead();
  unsigned int delivered = 0;
  while (delivered < n) {
    const unsigned int waiting = _nTextEnd - _nTextOut;
    if (waiting != 0) {
      const unsigned int take = waiting < n - delivered ? waiting : n - delivered;
      std::memcpy(buffer + delivered, _pText + _nTextOut, take);
      _nTextOut += take;
      delivered += take;
      continue;
    }
    if (getAdapterState() != kADAPTER_OK) break;
    if (_nTextEnd >= kHistoryLimit) {
      // Everything is delivered: keep the last part of the history at its start.
      const unsigned int drop = _nTextEnd - kHistoryKeep;
      std::memmove(_pText, _pText + drop, kHistoryKeep);
      _nTextBase += drop;
      _nTextEnd = _nTextOut = kHistoryKeep;
    }
    unsigned int want = n - delivered;
    if (want > kHistoryLimit - _nTextEnd) want = kHistoryLimit - _nTextEnd;
    if (decodeCodes(want) == 0) break;
  }
  return delivered;
}

unsigned int StreamAdapterLZW::decodeCodes(unsigned int want) {
  LinkNode* const dict = _pDictLinkNodes;
  unsigned char* const text = _pText;
  const uint32_t base = _nTextBase;
  const unsigned int start = _nTextEnd;
  const unsigned int target = start + want;
  unsigned int end = start;
  uint64_t bits = _nBitBuffer;
  unsigned int count = _nBitCount;
  unsigned int width = _nWidth;
  unsigned int next = _nNextCode;
  unsigned int prev = _nPrevCode;
  uint32_t prevPosition = _nPrevPosition;
  bool first = _bFirst;
  // A stream below that cannot read ahead (a socket) is asked for the bytes of one code at a time.
  // Where it shows the bytes it holds already, they are taken from there directly.
  const bool exact = !_pStream->canReadAhead();
  ReceivedBytes received(_pStream);
  while (end < target) {
    if (count < width) {
      const unsigned int need = (width - count + 7) >> 3;
      if (received.left < need && exact && _nIOBegin == _nIOEnd) received.renew();
      if (received.left >= need) {
        received.take(need, bits);
        count += 8 * need;
      } else {
        received.consume();
        if (!refillBits(bits, count, width)) break;
      }
    }
    count -= width;
    const unsigned int code = static_cast<unsigned int>(bits >> count) & ((1u << width) - 1);
    unsigned int length;
    unsigned int firstByte;  // first byte of the string just decoded
    if (code < kFirstCode) {
      text[end] = static_cast<unsigned char>(code);
      length = 1;
      firstByte = code;
    } else if (!first && code <= next) {
      length = copyEntry(dict, text, base, end, code, next, prev, &firstByte);
    } else {
      if (first) {
        fail(kName, "first code %u is not a byte", code);
      } else {
        fail(kName, "code %u above the next entry %u", code, next);
      }
      break;
    }
    if (first) {
      first = false;
    } else if (next == kDecoderLastNext) {
      next = kFirstCode;
      width = kStartWidth;
      first = true;
    } else {
      addEntry(dict, next, prev, prevPosition, firstByte);
      ++next;
      if (next + 1 == (1u << width)) ++width;
    }
    prev = code;
    prevPosition = base + end;
    end += length;
  }
  received.consume();
  _nBitBuffer = bits;
  _nBitCount = count;
  _nWidth = width;
  _nNextCode = next;
  _nPrevCode = prev;
  _nPrevPosition = prevPosition;
  _bFirst = first;
  _nTextEnd = end;
  return end - start;
}

}  // namespace torvane
