// StreamAdapterLZSS.cpp - LZSS encoder (binary search trees over the window) and decoder.
//
// The encoder runs in phases so that it can stop wherever a write ends and go on with the next
// one: phase 0 fills the first look-ahead, phase 1 codes the look-ahead start, phase 2 takes as
// many new bytes as the last code covered (a code is emitted as soon as they are in). The trees
// live in one array of 6-byte nodes; comparisons look at 8 bytes at a time, the 17 mirrored ring
// positions keeping every 18-byte string contiguous. Two consecutive steps whose tree operations
// touch different trees run their insertions interleaved, so that the two chains of dependent
// loads overlap; the trees end up exactly as with one step after the other.
//
// The decoder writes into a linear history instead of the ring: the ring's 4096 bytes always are
// the 4096 bytes before the history's end, so ring position p lies (r - p) mod 4096 bytes back
// (4096 when that is 0) from the end, where r is the ring's write position. The history starts
// with 4096 zero bytes, the ring's zero-filled start. Matches copy 16 bytes at a time where they
// do not overlap their own output closer than that, and the decoded bytes are handed to the
// caller from the history; when the history fills, its last 4096 bytes move to its start.
#include <torvane/StreamAdapterLZSS.h>

#include <cstdint>
#include <cstring>

namespace torvane {

namespace {

const char kName[] = "StreamAdapterLZSS";
const unsigned char kKind = 1;

const int kN = 4096;           // window positions
const int kF = 18;             // look-ahead: longest match
const int kThreshold = 2;      // matches of this length or shorter are sent as literals
const int kNil = kN;           // no node
const int kStart = kN - kF;    // first write position
const int kTextSize = kN + kF - 1;
const int kRoots = 256;

const unsigned int kHistory = kN;
const unsigned int kWindowWork = 32768;
const unsigned int kWindowSlack = 64;  // 16-byte pieces may write past a match's end
const unsigned int kWindowSize = kHistory + kWindowWork + kWindowSlack;
const unsigned int kWindowLimit = kHistory + kWindowWork;  // no item starts at or after this

inline uint64_t load64(const unsigned char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

inline void copy16(unsigned char* to, const unsigned char* from) {
  unsigned char piece[16];
  std::memcpy(piece, from, 16);
  std::memcpy(to, piece, 16);
}

}  // namespace

StreamAdapterLZSS::StreamAdapterLZSS(STREAM_MODE mode)
    : _pText(nullptr),
      _nMatchPosition(0),
      _nMatchLength(0),
      _pTree(nullptr),
      _nPhase(0),
      _nRemaining(0),
      _nR(kStart),
      _nS(0),
      _nLastMatchLength(0),
      _nTaken(0),
      _nCodeLength(1),
      _nNeeded(kF),
      _nMask(1),
      _bEnded(false),
      _pWindow(nullptr),
      _nWindowEnd(kHistory),
      _nWindowOut(kHistory),
      _nFlags(0),
      _nRingPos(kStart) {
  std::memset(_codeBuffer, 0, sizeof(_codeBuffer));
  initialize(mode);
}

StreamAdapterLZSS::~StreamAdapterLZSS() {
  flush();
  terminate();
  terminateWrite();
}

void StreamAdapterLZSS::initialize(STREAM_MODE mode) {
  if (mode == kREAD) {
    initializeRead();
  } else if (mode == kWRITE) {
    initializeWrite();
  }
}

void StreamAdapterLZSS::terminate() {
  free(_pText);
  free(_pWindow);
  _pText = nullptr;
  _pWindow = nullptr;
}

void StreamAdapterLZSS::attach(Stream* stream, bool own) {
  StreamAdapter::attach(stream, own);
  exchangeHeader(kKind, kName);
  if (getAdapterState() == kADAPTER_OK) initialize(getStreamMode());
}

void StreamAdapterLZSS::initializeRead() {
  if (_pWindow == nullptr) {
    _pWindow = static_cast<unsigned char*>(KESH_MALLOC(kWindowSize, "(LZSS decoder window)"));
    KESH_ASSERT(_pWindow);
    if (_pWindow == nullptr) diagnosis(kesh::kFATAL, "%s : no decoder window\n", kName);
  }
  std::memset(_pWindow, 0, kHistory);
  _nWindowEnd = _nWindowOut = kHistory;
  _nRingPos = kStart;
  _nFlags = 0;
  dropInput();
}

void StreamAdapterLZSS::initializeWrite() {
  if (_pText == nullptr) {
    _pText = static_cast<unsigned char*>(KESH_MALLOC(kTextSize, "(LZSS ring)"));
    KESH_ASSERT(_pText);
    if (_pText == nullptr) diagnosis(kesh::kFATAL, "%s : no ring\n", kName);
  }
  if (_pTree == nullptr) {
    _pTree = static_cast<TreeNode*>(KESH_MALLOC((kN + 1 + kRoots) * sizeof(TreeNode), "(LZSS tree)"));
    KESH_ASSERT(_pTree);
    if (_pTree == nullptr) diagnosis(kesh::kFATAL, "%s : no tree\n", kName);
  }
  _initializeTree();
  // The whole ring, look-ahead and mirror included, starts as zeros: strings compared past the
  // end of short data then see the same bytes every time.
  std::memset(_pText, 0, kTextSize);
  _codeBuffer[0] = 0;
  _nMask = 1;
  _nCodeLength = 1;
  _nS = 0;
  _nR = kStart;
  _nRemaining = kF;
  _nNeeded = kF;
  _nTaken = 0;
  _nPhase = 0;
  _nMatchLength = 0;
  _nMatchPosition = 0;
  _nLastMatchLength = 0;
  _bEnded = false;
}

void StreamAdapterLZSS::terminateWrite() {
  free(_pTree);
  _pTree = nullptr;
}

bool StreamAdapterLZSS::isTerminated() const {
  if (getAdapterState() == kADAPTER_OK && getStreamMode() == kREAD && _nWindowOut < _nWindowEnd) return false;
  return StreamAdapter::isTerminated();
}

// ---- tree ----------------------------------------------------------------------------------------

namespace {

// One search down a tree: the string at r looks for its place and its longest match.
struct Search {
  int r;
  int p;         // current node
  unsigned dir;  // 1: right, 0: left, from the last comparison (>= 0 goes right)
  int length;    // longest match so far
  int position;  // its node
  uint64_t key1, key9;  // bytes 1-8 and 9-16 of the string, most significant first
  unsigned key17;
};

inline uint64_t loadBigEndian(const unsigned char* p) { return __builtin_bswap64(load64(p)); }

inline void startSearch(Search& search, StreamAdapterLZSS::TreeNode* tree, const unsigned char* text, int r,
                        int position) {
  const unsigned char* key = text + r;
  search.r = r;
  search.p = kN + 1 + key[0];
  search.dir = 1;
  search.length = 0;
  search.position = position;
  search.key1 = loadBigEndian(key + 1);
  search.key9 = loadBigEndian(key + 9);
  search.key17 = key[17];
  tree[r].son[0] = tree[r].son[1] = kNil;
}

// One step down: false while the search goes on. It ends by hanging r below the current node, or
// on a full match by putting r in the matched node's place (which leaves the tree).
__attribute__((always_inline)) inline bool stepSearch(Search& search, StreamAdapterLZSS::TreeNode* tree,
                                                      const unsigned char* text) {
  StreamAdapterLZSS::TreeNode& node = tree[search.p];
  const int child = node.son[search.dir];
  if (child == kNil) {
    node.son[search.dir] = static_cast<uint16_t>(search.r);
    tree[search.r].dad = static_cast<uint16_t>(search.p);
    return true;
  }
  const int p = child;
  search.p = p;
  // Bytes 1 to 17 compared as big-endian words: the count of equal leading bytes (byte 0 is
  // equal by construction, so 1 to 18) and the order at the first difference. Branches, not
  // masks: predicted, they let the next node's loads start before this comparison is done.
  const unsigned char* other = text + p;
  const uint64_t other1 = loadBigEndian(other + 1);
  int i;
  if (search.key1 != other1) {
    i = 1 + (__builtin_clzll(search.key1 ^ other1) >> 3);
    search.dir = search.key1 > other1;
  } else {
    const uint64_t other9 = loadBigEndian(other + 9);
    if (search.key9 != other9) {
      i = 9 + (__builtin_clzll(search.key9 ^ other9) >> 3);
      search.dir = search.key9 > other9;
    } else {
      const unsigned other17 = other[17];
      i = search.key17 != other17 ? 17 : kF;
      search.dir = search.key17 >= other17;
    }
  }
  // A longer match replaces, an equal one does not.
  if (i > search.length) {
    search.position = p;
    search.length = i;
  }
  if (i >= kF) {
    {
      StreamAdapterLZSS::TreeNode& replaced = tree[p];
      StreamAdapterLZSS::TreeNode& taking = tree[search.r];
      taking = replaced;
      tree[replaced.son[0]].dad = static_cast<uint16_t>(search.r);
      tree[replaced.son[1]].dad = static_cast<uint16_t>(search.r);
      StreamAdapterLZSS::TreeNode& parent = tree[replaced.dad];
      parent.son[parent.son[1] == p] = static_cast<uint16_t>(search.r);
      replaced.dad = kNil;
      return true;
    }
  }
  return false;
}

}  // namespace

void StreamAdapterLZSS::_initializeTree() {
  for (int i = 0; i <= kN + kRoots; ++i) {
    _pTree[i].son[0] = _pTree[i].son[1] = kNil;
    _pTree[i].dad = kNil;
  }
}

void StreamAdapterLZSS::_insertNode(int r) {
  Search search;
  startSearch(search, _pTree, _pText, r, _nMatchPosition);
  while (!stepSearch(search, _pTree, _pText)) {
  }
  _nMatchLength = search.length;
  _nMatchPosition = search.position;
}

void StreamAdapterLZSS::insertPair(int first, int second, int& secondLength, int& secondPosition) {
  TreeNode* const tree = _pTree;
  const unsigned char* const text = _pText;
  Search a, b;
  startSearch(a, tree, text, first, _nMatchPosition);
  startSearch(b, tree, text, second, _nMatchPosition);
  // Two searches in different trees, one step of each in turn, so that their chains of
  // dependent loads overlap.
  bool doneA = false, doneB = false;
  while (!doneA && !doneB) {
    doneA = stepSearch(a, tree, text);
    doneB = stepSearch(b, tree, text);
  }
  while (!doneA) doneA = stepSearch(a, tree, text);
  while (!doneB) doneB = stepSearch(b, tree, text);
  _nMatchLength = a.length;
  _nMatchPosition = a.position;
  secondLength = b.length;
  secondPosition = b.position;
}

void StreamAdapterLZSS::_deleteNode(int p) {
  TreeNode* const tree = _pTree;
  if (tree[p].dad == kNil) return;
  int q;
  if (tree[p].son[1] == kNil) {
    q = tree[p].son[0];
  } else if (tree[p].son[0] == kNil) {
    q = tree[p].son[1];
  } else {
    // The rightmost node of the left subtree takes p's place.
    q = tree[p].son[0];
    if (tree[q].son[1] != kNil) {
      do {
        q = tree[q].son[1];
      } while (tree[q].son[1] != kNil);
      tree[tree[q].dad].son[1] = tree[q].son[0];
      tree[tree[q].son[0]].dad = tree[q].dad;
      tree[q].son[0] = tree[p].son[0];
      tree[tree[p].son[0]].dad = static_cast<uint16_t>(q);
    }
    tree[q].son[1] = tree[p].son[1];
    tree[tree[p].son[1]].dad = static_cast<uint16_t>(q);
  }
  tree[q].dad = tree[p].dad;
  TreeNode& parent = tree[tree[p].dad];
  parent.son[parent.son[1] == p] = static_cast<uint16_t>(q);
  tree[p].dad = kNil;
}

// ---- encoder -----------------------------------------------------------------------------------

void StreamAdapterLZSS::emitCode() {
  if (_nMatchLength > _nRemaining) _nMatchLength = _nRemaining;
  if (_nMatchLength <= kThreshold) {
    _nMatchLength = 1;
    _codeBuffer[0] |= _nMask;
    _codeBuffer[_nCodeLength++] = _pText[_nR];
  } else {
    _codeBuffer[_nCodeLength++] = static_cast<unsigned char>(_nMatchPosition);
    _codeBuffer[_nCodeLength++] =
        static_cast<unsigned char>(((_nMatchPosition >> 4) & 0xF0) | (_nMatchLength - (kThreshold + 1)));
  }
  _nMask = static_cast<unsigned char>(_nMask << 1);
  if (_nMask == 0) {
    if (_nIOEnd > kIO_SIZE - sizeof(_codeBuffer)) sendOutput(kName);
    std::memcpy(_pIOBuffer + _nIOEnd, _codeBuffer, static_cast<unsigned int>(_nCodeLength));
    _nIOEnd += static_cast<unsigned int>(_nCodeLength);
    _codeBuffer[0] = 0;
    _nCodeLength = 1;
    _nMask = 1;
  }
  _nLastMatchLength = _nMatchLength;
}

void StreamAdapterLZSS::startCode() {
  emitCode();
  _nNeeded = _nLastMatchLength;
  _nTaken = 0;
  _nPhase = 2;
}

void StreamAdapterLZSS::skipPositions(int count) {
  for (int i = 0; i < count; ++i) {
    _deleteNode(_nS);
    _nS = (_nS + 1) & (kN - 1);
    _nR = (_nR + 1) & (kN - 1);
    if (--_nRemaining != 0) _insertNode(_nR);
  }
}

unsigned int StreamAdapterLZSS::_write(const unsigned char* buffer, unsigned int n) {
  if (!isAvailable() || getStreamMode() != kWRITE) return 0;
  if (n == 0) return 0;
  if (_pTree == nullptr || _pText == nullptr) initializeWrite();
  if (_bEnded) {
    diagnosis(kesh::kERROR, "%s : write after the final flush refused\n", kName);
    return 0;
  }
  prepareIOBuffer();
  const unsigned char* p = buffer;
  const unsigned char* const end = buffer + n;
  if (_nPhase == 0) {
    while (_nTaken < _nNeeded && p < end) _pText[_nR + _nTaken++] = *p++;
    if (_nTaken < _nNeeded) return getAdapterState() == kADAPTER_OK ? n : 0;
    for (int i = 1; i <= kF; ++i) _insertNode(_nR - i);
    _insertNode(_nR);
    startCode();
  }
  // Each new byte replaces the oldest window position and inserts the string at the next one;
  // when the bytes the last code covered are all in, the next code is written.
  unsigned char* const text = _pText;
  int s = _nS;
  int r = _nR;
  while (p < end) {
    const int s1 = (s + 1) & (kN - 1);
    const int ra = (r + 1) & (kN - 1);
    const int rb = (r + 2) & (kN - 1);
    // Two steps at once when their insertions go to different trees and the second step's
    // deletion is not in the first insertion's tree: then the order of the four tree operations
    // does not matter. A code may fall between the two steps; it uses the first one's match.
    if (end - p >= 2 && text[ra] != text[rb] && (_pTree[s1].dad == kNil || text[s1] != text[ra])) {
      _deleteNode(s);
      text[s] = p[0];
      if (s < kF - 1) text[s + kN] = p[0];
      _deleteNode(s1);
      text[s1] = p[1];
      if (s1 < kF - 1) text[s1 + kN] = p[1];
      int secondLength, secondPosition;
      insertPair(ra, rb, secondLength, secondPosition);
      p += 2;
      s = (s + 2) & (kN - 1);
      if (++_nTaken == _nNeeded) {
        _nR = ra;
        startCode();
      }
      r = rb;
      _nMatchLength = secondLength;
      _nMatchPosition = secondPosition;
    } else {
      const unsigned char c = *p++;
      _deleteNode(s);
      text[s] = c;
      if (s < kF - 1) text[s + kN] = c;
      s = s1;
      r = ra;
      _insertNode(r);
    }
    if (++_nTaken == _nNeeded) {
      _nR = r;
      startCode();
    }
  }
  _nS = s;
  _nR = r;
  return getAdapterState() == kADAPTER_OK ? n : 0;
}

void StreamAdapterLZSS::_flush() {
  if (_pStream == nullptr || getStreamMode() != kWRITE) return;
  const bool started = _pText != nullptr && _pTree != nullptr && (_nPhase != 0 || _nTaken != 0);
  if (isAvailable() && started && !_bEnded) {
    prepareIOBuffer();
    if (_nPhase == 0) {
      // The first look-ahead never filled: code what arrived.
      _nRemaining = _nTaken;
      for (int i = 1; i <= kF; ++i) _insertNode(_nR - i);
      _insertNode(_nR);
    } else if (_nPhase == 2) {
      skipPositions(_nNeeded - _nTaken);
    }
    while (_nRemaining > 0) {
      emitCode();
      skipPositions(_nLastMatchLength);
    }
    if (_nCodeLength > 1) {
      if (_nIOEnd > kIO_SIZE - sizeof(_codeBuffer)) sendOutput(kName);
      std::memcpy(_pIOBuffer + _nIOEnd, _codeBuffer, static_cast<unsigned int>(_nCodeLength));
      _nIOEnd += static_cast<unsigned int>(_nCodeLength);
      _codeBuffer[0] = 0;
      _nCodeLength = 1;
      _nMask = 1;
    }
    _bEnded = true;
    sendOutput(kName);
  }
  _pStream->flush();
}

// ---- decoder -----------------------------------------------------------------------------------

unsigned int StreamAdapterLZSS::_read(unsigned char* buffer, unsigned int n) {
  if (!isAvailable() || getStreamMode() != kREAD) return 0;
  if (_pWindow == nullptr) initializeRead();
  unsigned int delivered = 0;
  while (delivered < n) {
    const unsigned int waiting = _nWindowEnd - _nWindowOut;
    if (waiting != 0) {
      const unsigned int take = waiting < n - delivered ? waiting : n - delivered;
      std::memcpy(buffer + delivered, _pWindow + _nWindowOut, take);
      _nWindowOut += take;
      delivered += take;
      continue;
    }
    if (getAdapterState() != kADAPTER_OK) break;
    if (_nWindowEnd > kWindowLimit - kF) {
      // Everything is delivered: keep the last 4096 bytes as the window.
      std::memmove(_pWindow, _pWindow + _nWindowEnd - kHistory, kHistory);
      _nWindowEnd = _nWindowOut = kHistory;
    }
    unsigned int want = n - delivered;
    if (want > kWindowLimit - _nWindowEnd) want = kWindowLimit - _nWindowEnd;
    if (decodeItems(want) == 0) break;
  }
  return delivered;
}

unsigned int StreamAdapterLZSS::decodeItems(unsigned int want) {
  unsigned char* const window = _pWindow;
  const unsigned int start = _nWindowEnd;
  const unsigned int target = start + want;
  unsigned int end = start;
  unsigned int ring = _nRingPos;
  unsigned int flags = _nFlags;
  while (end < target) {
    // Fast steps while a flag byte and a whole item are waiting.
    if (_nIOEnd - _nIOBegin >= 3) {
      const unsigned char* in = _pIOBuffer + _nIOBegin;
      const unsigned char* const inLast = _pIOBuffer + _nIOEnd - 3;
      while (end < target && in <= inLast) {
        flags >>= 1;
        if ((flags & 0x100) == 0) flags = *in++ | 0xFF00u;
        if (flags & 1) {
          window[end++] = *in++;
          ring = (ring + 1) & (kN - 1);
          continue;
        }
        const unsigned int b0 = in[0];
        const unsigned int b1 = in[1];
        in += 2;
        const unsigned int position = b0 | ((b1 & 0xF0) << 4);
        const unsigned int length = (b1 & 0x0F) + kThreshold + 1;
        unsigned int distance = (ring - position) & (kN - 1);
        if (distance == 0) distance = kN;
        unsigned char* const to = window + end;
        const unsigned char* const from = to - distance;
        if (distance >= 16) {
          copy16(to, from);
          copy16(to + 16, from + 16);
        } else {
          for (unsigned int k = 0; k < length; ++k) to[k] = from[k];
        }
        end += length;
        ring = (ring + length) & (kN - 1);
      }
      _nIOBegin = static_cast<unsigned int>(in - _pIOBuffer);
      if (end >= target) break;
    }
    // One item, reading exactly what it needs from below.
    unsigned int next = flags >> 1;
    const unsigned int flagBytes = (next & 0x100) == 0 ? 1 : 0;
    unsigned int waiting = fetchInput(flagBytes + 1);
    if (waiting < flagBytes + 1) {
      // Data ending on a group boundary, or where a missing item's flag bit (0) asks for a match,
      // is whole; anything else was cut short.
      if (waiting != 0 || (flagBytes == 0 && (next & 1) != 0)) {
        diagnosis(kesh::kWARNING, "%s : the data ends inside an item\n", kName);
      }
      dropInput();
      break;
    }
    const unsigned char* in = _pIOBuffer + _nIOBegin;
    if (flagBytes != 0) next = in[0] | 0xFF00u;
    if (next & 1) {
      window[end++] = in[flagBytes];
      ring = (ring + 1) & (kN - 1);
      _nIOBegin += flagBytes + 1;
      flags = next;
      continue;
    }
    waiting = fetchInput(flagBytes + 2);
    if (waiting < flagBytes + 2) {
      diagnosis(kesh::kWARNING, "%s : the data ends inside an item\n", kName);
      dropInput();
      break;
    }
    in = _pIOBuffer + _nIOBegin;
    const unsigned int b0 = in[flagBytes];
    const unsigned int b1 = in[flagBytes + 1];
    _nIOBegin += flagBytes + 2;
    flags = next;
    const unsigned int position = b0 | ((b1 & 0xF0) << 4);
    const unsigned int length = (b1 & 0x0F) + kThreshold + 1;
    unsigned int distance = (ring - position) & (kN - 1);
    if (distance == 0) distance = kN;
    for (unsigned int k = 0; k < length; ++k) window[end + k] = window[end + k - distance];
    end += length;
    ring = (ring + length) & (kN - 1);
  }
  _nRingPos = ring;
  _nFlags = flags;
  _nWindowEnd = end;
  return end - start;
}

}  // namespace torvane
