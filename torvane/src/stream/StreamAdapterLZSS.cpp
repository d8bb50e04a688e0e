// StreamAdapterLZSS.cpp - LZSS encoder (binary search trees over the window) and decoder.
//
// The encoder runs in phases so that it can stop wherever a write ends and go on with the next
// one: phase 0 fills the first look-ahead, phase 1 codes the look-ahead start, phase 2 takes as
// many new bytes as the last code covered (a code is emitted as soon as they are in). The trees
// keep their child links in one array of 4-byte nodes and their parent links in another, so that
// a search reads only the first. The 17 mirrored ring positions keep every 18-byte string
// contiguous: a step down a tree compares bytes 1-16 as one 128-bit number and selects the child
// from that comparison without a branch, and counts the equal bytes with one vector comparison
// off that chain (x86-64 with SSE2; elsewhere, or with KESH_PORTABLE, the same steps in plain
// C++ compare two 64-bit halves and count the equal bytes from their difference). The searches
// of two consecutive steps run side by side, so that their chains of dependent loads overlap;
// neither changes the tree on the way down, the first one then changes it, and the second one
// catches up with that change. Where a deletion meets the trees of those searches it goes
// between or before them as its order requires; the trees end up exactly as with one step after
// the other.
//
// The decoder writes into a linear history instead of the ring: the ring's 4096 bytes always are
// the 4096 bytes before the history's end, so ring position p lies (r - p) mod 4096 bytes back
// (4096 when that is 0) from the end, where r is the ring's write position. The history starts
// with 4096 zero bytes, the ring's zero-filled start. Matches copy 16 bytes at a time where they
// do not overlap their own output closer than that, and the decoded bytes are handed to the
// caller from the history; when the history fills, its last 4096 bytes move to its start.
#include <torvane/StreamAdapterLZSS.h>

#include <keshbase/FastPaths.h>

#include <cstdint>
#include <cstring>

#if KESH_FAST_X86_64
#include <emmintrin.h>
#endif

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
const int kNodes = kN + 1 + kRoots;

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
      _pDad(nullptr),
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
    // The links to the children, then the links to the parents: a search reads only the first.
    _pTree = static_cast<TreeNode*>(
        KESH_MALLOC(kNodes * (sizeof(TreeNode) + sizeof(uint16_t)), "(LZSS tree)"));
    KESH_ASSERT(_pTree);
    if (_pTree == nullptr) diagnosis(kesh::kFATAL, "%s : no tree\n", kName);
    _pDad = reinterpret_cast<uint16_t*>(_pTree + kNodes);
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
  _pDad = nullptr;
}

bool StreamAdapterLZSS::isTerminated() const {
  if (getAdapterState() == kADAPTER_OK && getStreamMode() == kREAD && _nWindowOut < _nWindowEnd) return false;
  return StreamAdapter::isTerminated();
}

// ---- tree ----------------------------------------------------------------------------------------

namespace {

// One search down a tree: the string at r looks for its place and its longest match. The node
// reached is compared with the key and both its children are read at once, so that the next node
// is a selection by the comparison and not a branch on it: bytes 1-16 are compared as one
// 128-bit number, and byte 17 only when those are all equal. The count of equal bytes, which only
// feeds the longest match and stays off that chain, comes from a 16-byte vector comparison.
struct Search {
  unsigned r;
  unsigned p;       // node reached
  unsigned child;   // its child on the key's side; kNil when the search has ended
  int equal;        // equal bytes after byte 0 in the longest match so far (its length - 1; -1: none)
  int position;     // its node
  bool full;        // the search ended on p holding the same 18 bytes
  uint64_t key1, key9;  // bytes 1-8 and 9-16 of the string, most significant first
#if KESH_FAST_X86_64
  __m128i key;          // bytes 1-16 of the string
#endif
};

// Eight bytes as a number whose most significant byte is the first: numbers compare as the bytes
// do.
#if KESH_FAST_X86_64
inline uint64_t loadBigEndian(const unsigned char* p) { return __builtin_bswap64(load64(p)); }
#else
inline uint64_t loadBigEndian(const unsigned char* p) {
  return (static_cast<uint64_t>(p[0]) << 56) | (static_cast<uint64_t>(p[1]) << 48) |
         (static_cast<uint64_t>(p[2]) << 40) | (static_cast<uint64_t>(p[3]) << 32) |
         (static_cast<uint64_t>(p[4]) << 24) | (static_cast<uint64_t>(p[5]) << 16) |
         (static_cast<uint64_t>(p[6]) << 8) | static_cast<uint64_t>(p[7]);
}

// Equal leading bytes of two such numbers, from their difference (0-8).
inline int equalLeadingBytes(uint64_t difference) {
  int equal = 0;
  while (equal < 8 && (difference >> (56 - 8 * equal) & 0xFF) == 0) ++equal;
  return equal;
}
#endif

inline void startSearch(Search& search, StreamAdapterLZSS::TreeNode* tree, const unsigned char* text, int r,
                        int position) {
  const unsigned char* key = text + r;
  search.r = static_cast<unsigned>(r);
  search.p = kN + 1 + key[0];
  search.child = tree[search.p].son[1];
  search.equal = -1;
  search.position = position;
  search.full = false;
  search.key1 = loadBigEndian(key + 1);
  search.key9 = loadBigEndian(key + 9);
#if KESH_FAST_X86_64
  search.key = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key + 1));
#endif
  tree[r].son[0] = tree[r].son[1] = kNil;
}

// Bytes 1-16 of the key against those of another string: the right child when the key is
// greater (the 128-bit difference other - key borrows), else the left one. Equal bytes 1-16 give
// the left one; the caller decides that case by byte 17.
#if KESH_FAST_X86_64
__attribute__((always_inline)) inline unsigned selectChild(const Search& search, uint64_t other1, uint64_t other9,
                                                           unsigned left, unsigned right) {
  __asm__("sub %[k9], %[o9]\n\t"
          "sbb %[k1], %[o1]\n\t"
          "cmovnc %[left], %[right]"
          : [o9] "+r"(other9), [o1] "+r"(other1), [right] "+r"(right)
          : [k9] "rm"(search.key9), [k1] "rm"(search.key1), [left] "r"(left)
          : "cc");
  return right;
}
#else
inline unsigned selectChild(const Search& search, uint64_t other1, uint64_t other9, unsigned left,
                            unsigned right) {
  const bool greater = search.key1 > other1 || (search.key1 == other1 && search.key9 > other9);
  return greater ? right : left;
}
#endif

// The side below node p on which the key goes: 1 (right) when the key is at least p's string in
// bytes 1-17, else 0; always 1 below a root.
inline unsigned sideOf(const Search& search, const unsigned char* text, unsigned p) {
  if (p > kN) return 1;
  const unsigned char* other = text + p;
  const uint64_t other1 = loadBigEndian(other + 1), other9 = loadBigEndian(other + 9);
  if (__builtin_expect(((search.key1 ^ other1) | (search.key9 ^ other9)) == 0, 0)) {
    return text[search.r + 17] >= other[17];
  }
#if KESH_FAST_X86_64
  const unsigned __int128 key = (static_cast<unsigned __int128>(search.key1) << 64) | search.key9;
  const unsigned __int128 node = (static_cast<unsigned __int128>(other1) << 64) | other9;
  return key > node;
#else
  return search.key1 > other1 || (search.key1 == other1 && search.key9 > other9);
#endif
}

// One step down to the child (which is not kNil), reading the tree only. The search ends with
// child kNil: r then hangs below p on its side, or, when full, takes p's place.
__attribute__((always_inline)) inline void stepSearch(Search& search, const StreamAdapterLZSS::TreeNode* tree,
                                                      const unsigned char* text) {
  const unsigned p = search.child;
  search.p = p;
  const unsigned char* other = text + p;
  const uint64_t other1 = loadBigEndian(other + 1), other9 = loadBigEndian(other + 9);
  search.child = selectChild(search, other1, other9, tree[p].son[0], tree[p].son[1]);
#if KESH_FAST_X86_64
  // Equal leading bytes among bytes 1-16: the lowest unequal byte of the vector comparison (the
  // mask's bits 16-31 are set, so 16 means all are equal).
  const __m128i same = _mm_cmpeq_epi8(search.key, _mm_loadu_si128(reinterpret_cast<const __m128i*>(other + 1)));
  int equal = __builtin_ctz(~static_cast<unsigned>(_mm_movemask_epi8(same)));
#else
  // Equal leading bytes among bytes 1-16 (16: all are equal).
  int equal = equalLeadingBytes(search.key1 ^ other1);
  if (equal == 8) equal += equalLeadingBytes(search.key9 ^ other9);
#endif
  if (__builtin_expect(equal == 16, 0)) {
    // Bytes 1-16 equal: byte 17 decides.
    const unsigned key17 = text[search.r + 17], other17 = other[17];
    if (key17 == other17) {
      equal = kF - 1;
      search.full = true;
      search.child = kNil;
    } else {
      search.child = tree[p].son[key17 > other17];
    }
  }
  // A longer match replaces, an equal one does not.
#if KESH_FAST_X86_64
  __asm__("cmp %[best], %[equal]\n\t"
          "cmovg %[p], %[position]\n\t"
          "cmovg %[equal], %[best]"
          : [position] "+r"(search.position), [best] "+r"(search.equal)
          : [equal] "r"(equal), [p] "r"(static_cast<int>(p))
          : "cc");
#else
  if (equal > search.equal) {
    search.position = static_cast<int>(p);
    search.equal = equal;
  }
#endif
}

inline void runSearch(Search& search, const StreamAdapterLZSS::TreeNode* tree, const unsigned char* text) {
  while (search.child != kNil) stepSearch(search, tree, text);
}

// The change an ended search makes: r hangs below p, or takes its place.
inline void finishSearch(const Search& search, StreamAdapterLZSS::TreeNode* tree, uint16_t* dad,
                         const unsigned char* text) {
  const unsigned r = search.r;
  const unsigned p = search.p;
  if (!search.full) {
    tree[p].son[sideOf(search, text, p)] = static_cast<uint16_t>(r);
    dad[r] = static_cast<uint16_t>(p);
    return;
  }
  const StreamAdapterLZSS::TreeNode replaced = tree[p];
  tree[r] = replaced;
  dad[r] = dad[p];
  dad[replaced.son[0]] = static_cast<uint16_t>(r);
  dad[replaced.son[1]] = static_cast<uint16_t>(r);
  StreamAdapterLZSS::TreeNode& parent = tree[dad[p]];
  parent.son[parent.son[1] == p] = static_cast<uint16_t>(r);
  dad[p] = kNil;
}

}  // namespace

void StreamAdapterLZSS::_initializeTree() {
  for (int i = 0; i <= kN + kRoots; ++i) {
    _pTree[i].son[0] = _pTree[i].son[1] = kNil;
    _pDad[i] = kNil;
  }
}

void StreamAdapterLZSS::_insertNode(int r) {
  Search search;
  startSearch(search, _pTree, _pText, r, _nMatchPosition);
  runSearch(search, _pTree, _pText);
  finishSearch(search, _pTree, _pDad, _pText);
  _nMatchLength = search.equal + 1;
  _nMatchPosition = search.position;
}

namespace {

// After the earlier search `done` has changed the tree, a later search of the same group that
// has ended sees that change as it would have seen it running after `done`: a node `done`
// replaced is now `done`'s string, with the same bytes and links.
inline void followEarlier(Search& later, const Search& done) {
  if (!done.full) return;
  if (later.p == done.p) later.p = done.r;
  if (later.position == static_cast<int>(done.p)) later.position = static_cast<int>(done.r);
}

// Goes on with an ended search when the earlier search `done` hung its string below the same
// node: if it is just where this one found no child, the search continues below it.
inline void resumeSearch(Search& later, const Search& done, const StreamAdapterLZSS::TreeNode* tree,
                         const unsigned char* text) {
  if (later.full || done.full || later.p != done.p) return;
  later.child = tree[later.p].son[sideOf(later, text, later.p)];
  runSearch(later, tree, text);
}

}  // namespace

void StreamAdapterLZSS::insertPair(int first, int second, int deleteBetween, int& secondLength,
                                   int& secondPosition) {
  TreeNode* const tree = _pTree;
  const unsigned char* const text = _pText;
  KESH_ASSERT(deleteBetween == kNil || text[first] != text[second]);
  Search a, b;
  startSearch(a, tree, text, first, _nMatchPosition);
  startSearch(b, tree, text, second, _nMatchPosition);
  // One step of each in turn, so that their chains of dependent loads overlap. Neither search
  // changes the tree on the way down; the first one changes it first, and the second one then
  // catches up with that change.
  while (a.child != kNil && b.child != kNil) {
    stepSearch(a, tree, text);
    stepSearch(b, tree, text);
  }
  runSearch(a, tree, text);
  runSearch(b, tree, text);
  finishSearch(a, tree, _pDad, text);
  if (deleteBetween != kNil) _deleteNode(deleteBetween);
  followEarlier(b, a);
  resumeSearch(b, a, tree, text);
  finishSearch(b, tree, _pDad, text);
  _nMatchLength = a.equal + 1;
  _nMatchPosition = a.position;
  secondLength = b.equal + 1;
  secondPosition = b.position;
}

namespace {

// Removes node p from its tree (nothing when p is not in one): the standard removal from a binary
// search tree, the rightmost node of the left subtree taking p's place when p has two children.
__attribute__((always_inline)) inline void removeNode(StreamAdapterLZSS::TreeNode* tree, uint16_t* dad,
                                                      unsigned p) {
  const unsigned up = dad[p];
  if (up == kNil) return;
  const unsigned left = tree[p].son[0], right = tree[p].son[1];
  // Node kNil's links are read here (they stay kNil) but never followed.
  const unsigned hasLeft = left != kNil, hasRight = right != kNil;
  const unsigned leftRight = tree[left].son[1];
  unsigned q;
  if (hasLeft & hasRight & (leftRight != kNil)) {
    // The rightmost node of the left subtree, below its root, takes p's place; its own left
    // subtree moves to its former place.
    q = leftRight;
    while (tree[q].son[1] != kNil) q = tree[q].son[1];
    const unsigned above = dad[q], below = tree[q].son[0];
    tree[above].son[1] = static_cast<uint16_t>(below);
    dad[below] = static_cast<uint16_t>(above);
    tree[q].son[0] = static_cast<uint16_t>(left);
    dad[left] = static_cast<uint16_t>(q);
    tree[q].son[1] = static_cast<uint16_t>(right);
    dad[right] = static_cast<uint16_t>(q);
  } else {
    // The other cases without branches on them. One child: it takes p's place (none: the
    // parent's link becomes none). Two, the left one without a right child: the left one takes
    // p's place and the right subtree. (Writes to node kNil's parent link are never read.)
    const unsigned both = hasLeft & hasRight;
    q = right ^ ((left ^ right) & (0u - hasLeft));
    const unsigned keep = tree[q].son[1];
    tree[q].son[1] = static_cast<uint16_t>(keep ^ ((keep ^ right) & (0u - both)));
    dad[right] = static_cast<uint16_t>(q);
  }
  dad[q] = static_cast<uint16_t>(up);
  StreamAdapterLZSS::TreeNode& parent = tree[up];
  parent.son[parent.son[1] == p] = static_cast<uint16_t>(q);
  dad[p] = kNil;
}

}  // namespace

void StreamAdapterLZSS::_deleteNode(int p) { removeNode(_pTree, _pDad, static_cast<unsigned>(p)); }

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
  TreeNode* const tree = _pTree;
  uint16_t* const dad = _pDad;
  int s = _nS;
  int r = _nR;
  while (p < end) {
    const int s1 = (s + 1) & (kN - 1);
    const int ra = (r + 1) & (kN - 1);
    const int rb = (r + 2) & (kN - 1);
    // Two steps at once: the insertions run side by side (see insertPair), which keeps the
    // order of the tree changes within each tree as long as the second deletion is not in the
    // first insertion's tree (it then goes first), or the second insertion is in another tree
    // (it then goes between the two insertions). Writing the second byte first is safe: the
    // only string in the trees that holds it at bytes 1-17 is the one deleted first. A code may
    // fall between the two steps; it uses the first one's match.
    const bool secondDeletionInFirstTree = (dad[s1] != kNil) & (text[s1] == text[ra]);
    if (end - p >= 2 && !(secondDeletionInFirstTree & (text[rb] == text[ra]))) {
      removeNode(tree, dad, s);
      text[s] = p[0];
      if (s < kF - 1) text[s + kN] = p[0];
      if (!secondDeletionInFirstTree) removeNode(tree, dad, s1);
      text[s1] = p[1];
      if (s1 < kF - 1) text[s1 + kN] = p[1];
      int secondLength, secondPosition;
      insertPair(ra, rb, secondDeletionInFirstTree ? s1 : kNil, secondLength, secondPosition);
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
      removeNode(tree, dad, s);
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
