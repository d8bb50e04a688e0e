// PlatformTrackerTest.cpp - tracked memory: serials, fills, fences, alignment, counters, region
// statistics, traces, leak and region dumps, and the fatal checks.
//
// Every test starts with tracking on and frees everything it allocates; the fixture checks that
// the blocks in use come back to where they were, so that the dumps of later tests see only
// their own blocks.
#include <keshbase/Platform.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "keshbase/PlatformTestSupport.h"

using kesh::Platform;
using kesh_test::format;
using kesh_test::kAllocFillByte;
using kesh_test::kFenceByte;
using kesh_test::kFreeFillByte;
using kesh_test::OutputCapture;

#if KESH_TRACKING

namespace {

// Serial the tests expect for the first tracked block of a process; later blocks count up from it.
// The death-test patterns match serials as "1" followed by seven hex digits, which covers values
// from this one up to 0x1FFFFFFF.
const unsigned int kFirstSerial = 0x10000000;

// Gives each test tracking switched on with the shared bytes, plus a baseline of blocks and bytes
// in use. TearDown first switches off the trace categories, the special states and the tracker
// handler that a test may have set, so a test that stops early through a failed ASSERT does not
// leave them on for the next test. Only then does it compare the counts with the baseline.
class PlatformTrackerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // startTracking clears the per-region statistics, so it runs before this test allocates
    // anything.
    kesh_test::startTracking();
    // The counts are read after initialize, so TearDown compares against what was alive when the
    // test began, not against zero.
    _nBlocks = Platform::getAllocCount();
    _nBytes = Platform::getAllocSize();
  }
  void TearDown() override {
    // The switches are reset before the counts are checked, so even a failing comparison leaves
    // later tests with tracing and the special states off.
    Platform::setDebugInfo(kesh::kDEBUG_INFO_MEMORY | kesh::kDEBUG_INFO_NEW_DELETE, false);
    Platform::setSpecialDebugState(Platform::kNO_FENCE_CHECK, false);
    Platform::setSpecialDebugState(Platform::kCHECK_ZERO_SIZE, false);
    Platform::setMemTrackerHandler(nullptr);
    EXPECT_EQ(Platform::getAllocCount(), _nBlocks) << "the test left tracked blocks behind";
    EXPECT_EQ(Platform::getAllocSize(), _nBytes);
  }
  // Blocks and bytes in use when SetUp finished; TearDown expects both to match again.
  unsigned int _nBlocks = 0;
  unsigned int _nBytes = 0;
};

using PlatformTrackerDeathTest = PlatformTrackerTest;

// The tracker's view of the live block at user pointer p.
Platform::DebugMemTag tagOf(void* p) {
  // The callback handed to dumpTrackerCb is a lambda without captures, so the address it looks for
  // and what it finds live in function statics. tagOf is therefore for use from one thread at a
  // time.
  static void* s_wanted;
  static Platform::DebugMemTag s_found;
  static int s_hits;
  s_wanted = p;
  s_hits = 0;
  // Reset on each call, so a miss returns a default tag rather than the previous call's match.
  s_found = Platform::DebugMemTag();
  // dumpTrackerCb visits every tracked block, and the lambda keeps only the one whose user address
  // equals p. With a callback, it writes nothing to the output stream, which the trace-line tests
  // rely on when they call tagOf between allocations.
  Platform::dumpTrackerCb([](const Platform::DebugMemTag& tag) {
    if (tag.address == s_wanted) {
      s_found = tag;
      ++s_hits;
    }
  });
  // Exactly one match is expected. Zero means p is not tracked, and two or more means it is listed
  // twice. On a mismatch the last match, or the default tag, is still returned.
  EXPECT_EQ(s_hits, 1) << "block " << p << " is not tracked once";
  return s_found;
}

// Returns true when all n bytes at p equal value; for n equal to 0 it is true.
bool allBytes(const void* p, size_t n, unsigned char value) {
  const unsigned char* bytes = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; ++i) {
    if (bytes[i] != value) return false;
  }
  return true;
}

// Pointer as an integer, for the alignment remainders below.
uintptr_t address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// Serials follow each other from the first block on and stay with a block through realloc; no
// later block reuses one.
TEST_F(PlatformTrackerTest, SerialsAreConsecutiveAndNeverReused) {
  // malloc, memalign and a realloc of nullptr each take the next serial, giving first, first + 1
  // and first + 2.
  void* a = Platform::malloc(8);
  void* b = Platform::memalign(64, 8);
  void* c = Platform::realloc(nullptr, 5);
  const unsigned int first = tagOf(a).serial;
  // Only a lower bound, because earlier tests in this process have already used serials.
  EXPECT_GE(first, kFirstSerial);
  EXPECT_EQ(tagOf(b).serial, first + 1);
  EXPECT_EQ(tagOf(c).serial, first + 2);
  // Growing to 4000 bytes may move the block, yet the tag keeps serial first.
  a = Platform::realloc(a, 4000);
  EXPECT_EQ(tagOf(a).serial, first);
  Platform::free(b);
  // b's serial first + 1 is free again, but the new block gets first + 3: freed serials are not
  // handed out again.
  void* d = Platform::malloc(1);
  EXPECT_EQ(tagOf(d).serial, first + 3);
  for (void* p : {a, c, d}) Platform::free(p);
}

TEST_F(PlatformTrackerDeathTest, FirstBlockOfTheProcessHasTheFirstSerial) {
  // Runs inside the EXPECT_EXIT child. The child passes only if its first Platform::malloc gets
  // kFirstSerial.
  auto check = [] {
    void* p = Platform::malloc(1);
    bool ok = tagOf(p).serial == kFirstSerial;
    Platform::free(p);
    // _exit ends the child without running atexit handlers or static destructors; exit code 0 is
    // the verdict EXPECT_EXIT checks.
    _exit(ok ? 0 : 1);
  };
  EXPECT_EXIT(check(), ::testing::ExitedWithCode(0), "");
}

TEST_F(PlatformTrackerTest, FreeOfNullCountsNothing) {
  // The free count is read before and after; free(nullptr) must leave it unchanged.
  const unsigned int frees = Platform::getTotalFreeCount();
  Platform::free(nullptr);
  EXPECT_EQ(Platform::getTotalFreeCount(), frees);
}

TEST_F(PlatformTrackerTest, NullReallocIs32BytesLargerWithItsComment) {
  const unsigned int allocs = Platform::getTotalAllocCount();
  const unsigned int reallocs = Platform::getTotalReallocCount();
  // A realloc of nullptr allocates a fresh block, 32 bytes larger than asked: 10 + 32 = 42.
  void* p = Platform::realloc(nullptr, 10);
  Platform::DebugMemTag tag = tagOf(p);
  EXPECT_EQ(tag.size, 42u);
  EXPECT_STREQ(tag.comment, "(null realloc)");
  EXPECT_EQ(tag.file, nullptr);
  EXPECT_EQ(tag.line, 0);
  // It counts as an allocation, not as a realloc.
  EXPECT_EQ(Platform::getTotalAllocCount(), allocs + 1);
  EXPECT_EQ(Platform::getTotalReallocCount(), reallocs);
  Platform::free(p);
}

// File, line and comment are recorded as given; without a comment the thread's current one.
TEST_F(PlatformTrackerTest, BlockRecordsLabelRegionAndCurrentComment) {
  // Kept in a named pointer so the tag's file can be compared by address below.
  static const char* const kFile = "label.cpp";
  void* labelled = Platform::malloc(24, kFile, 70000 + 12, "(labelled)");
  Platform::pushDebugRegion(0x0456);
  // memalign below passes nullptr for file, line and comment, so it picks up this current comment.
  Platform::setCurrentComment("comment.cpp", 3, "(current)");
  void* inherited = Platform::memalign(32, 8, nullptr, 0, nullptr);
  // Cleared again so later allocations do not inherit "(current)".
  Platform::setCurrentComment(nullptr, 0, nullptr);
  Platform::popDebugRegion();

  Platform::DebugMemTag tag = tagOf(labelled);
  EXPECT_EQ(tag.address, labelled);
  EXPECT_EQ(tag.size, 24u);
  EXPECT_EQ(tag.file, kFile);                // the pointer, not a copy
  EXPECT_EQ(tag.line, (70000 + 12) & 0xFFFF);  // stored in 16 bits
  EXPECT_STREQ(tag.comment, "(labelled)");
  EXPECT_EQ(tag.region, Platform::getCurrentDebugRegion());
  tag = tagOf(inherited);
  EXPECT_EQ(tag.region, 0x0456);
  EXPECT_STREQ(tag.comment, "(current)");
  // The current comment supplies only the comment text: a file passed as nullptr stays nullptr,
  // not comment.cpp.
  EXPECT_EQ(tag.file, nullptr);
  Platform::free(labelled);
  Platform::free(inherited);
}

// What the user bytes of one block hold at the last "unlock" trace line. free fills the bytes
// and then releases the lock, tracing the unlock, before the block goes back to the raw
// allocator: an unbuffered stream that looks at the block on each unlock line sees the fill
// while the memory is still allocated.
class FreeFillProbe {
 public:
  // The cookie write function is a lambda without captures, so the block and its size go into
  // statics. The stream is unbuffered, so each trace line arrives while free still holds the lock
  // and the block is still allocated. With buffering, the text would arrive later, after the block
  // had gone back to the raw allocator.
  FreeFillProbe(const unsigned char* block, size_t size) {
    s_block = block;
    s_size = size;
    s_seen.clear();
    cookie_io_functions_t functions = {};
    functions.write = [](void*, const char* text, size_t length) -> ssize_t {
      // Each write holding an "unlock(" line takes a new snapshot, so the last unlock traced wins.
      // Returning the full length tells stdio that everything was written.
      if (std::string(text, length).find("unlock(") != std::string::npos) s_seen.assign(s_block, s_block + s_size);
      return static_cast<ssize_t>(length);
    };
    FILE* stream = fopencookie(nullptr, "w", functions);
    setvbuf(stream, nullptr, _IONBF, 0);
    // The platform owns the stream from here; the destructor's setOutputStream(nullptr) closes it.
    Platform::setOutputStream(stream);
    // Lock tracing is the only category switched on, so unlock lines are the writes that matter
    // here.
    Platform::setDebugInfo(kesh::kDEBUG_INFO_LOCK, true);
  }
  ~FreeFillProbe() {
    Platform::setDebugInfo(kesh::kDEBUG_INFO_LOCK, false);
    Platform::setOutputStream(nullptr);
  }
  // Returns a copy of the last snapshot; it is empty if no unlock line was written.
  static std::vector<unsigned char> seen() { return s_seen; }

 private:
  static inline const unsigned char* s_block = nullptr;
  static inline size_t s_size = 0;
  static inline std::vector<unsigned char> s_seen;
};

// A new block reads the allocation fill (0x55 for memalign whatever the configuration says);
// a freed block's user bytes are overwritten with the free fill before they go back.
TEST_F(PlatformTrackerTest, FillBytes) {
  // If the two fills were equal, the memalign check below could not tell them apart.
  ASSERT_NE(kAllocFillByte, 0x55);
  unsigned char* p = static_cast<unsigned char*>(Platform::malloc(100));
  EXPECT_TRUE(allBytes(p, 100, kAllocFillByte));
  unsigned char* q = static_cast<unsigned char*>(Platform::memalign(64, 100));
  EXPECT_TRUE(allBytes(q, 100, 0x55));
  unsigned char* r = static_cast<unsigned char*>(Platform::realloc(nullptr, 10));
  // All 42 bytes of the enlarged block carry the fill, including the 32 extra ones.
  EXPECT_TRUE(allBytes(r, 42, kAllocFillByte));
  Platform::free(q);
  Platform::free(r);

  // Overwritten with 0x01 so the check after free passes only if free itself writes the free fill.
  memset(p, 0x01, 100);
  {
    // The probe's scope ends before the check, so the platform's output stream is already back to
    // nullptr.
    FreeFillProbe probe(p, 100);
    Platform::free(p);
  }
  EXPECT_EQ(FreeFillProbe::seen(), std::vector<unsigned char>(100, kFreeFillByte));
}

// User pointers are 16-byte aligned; memalign gives the asked alignment, and a block aligned
// beyond 64 bytes keeps it through realloc, with its contents and intact fences.
TEST_F(PlatformTrackerTest, Alignment) {
  // Includes 0 and the sizes around one 16-byte step. validateMemoryBlock returns on an intact
  // block, whereas a damaged fence halts (see the death tests).
  for (unsigned int size : {0u, 1u, 15u, 16u, 17u, 100u, 5000u}) {
    void* p = Platform::malloc(size);
    EXPECT_EQ(address(p) % 16, 0u) << size;
    Platform::validateMemoryBlock(p);
    Platform::free(p);
  }
  // Alignments below 16 still yield 16-byte aligned pointers, as the second check in the loop
  // shows.
  for (unsigned int alignment : {8u, 16u, 32u, 64u, 128u, 256u, 4096u}) {
    unsigned char* p = static_cast<unsigned char*>(Platform::memalign(alignment, 40));
    EXPECT_EQ(address(p) % alignment, 0u) << alignment;
    EXPECT_EQ(address(p) % 16, 0u) << alignment;
    for (int i = 0; i < 40; ++i) p[i] = static_cast<unsigned char>(i);
    // The sizes grow to 10000, shrink to 20 and grow to 300. Only the first 20 bytes are compared,
    // because the shrink to 20 keeps no more.
    for (unsigned int size : {10000u, 20u, 300u}) {
      p = static_cast<unsigned char*>(Platform::realloc(p, size));
      EXPECT_EQ(address(p) % 16, 0u) << alignment;
      // Alignments up to 64 are only guaranteed 16 bytes after a realloc; larger ones are kept.
      if (alignment > 64) {
        EXPECT_EQ(address(p) % alignment, 0u) << alignment << " after realloc to " << size;
      }
      for (int i = 0; i < 20; ++i) ASSERT_EQ(p[i], i) << alignment;
      Platform::validateMemoryBlock(p);
      // After each realloc the tag records the requested size, not the old one.
      EXPECT_EQ(tagOf(p).size, size);
    }
    Platform::free(p);
  }
}

// Snapshot of the global counters. Tests compare differences, because earlier tests have already
// moved the totals.
struct Counters {
  unsigned int size, count, allocs, reallocs, frees;
  static Counters now() {
    return {Platform::getAllocSize(), Platform::getAllocCount(), Platform::getTotalAllocCount(),
            Platform::getTotalReallocCount(), Platform::getTotalFreeCount()};
  }
};

// Each operation moves the counters and its group's statistics by exactly its own amount.
TEST_F(PlatformTrackerTest, CountersAndGroupStatistics) {
  // Group baselines are read first, because earlier tests have already added to these groups.
  const Counters start = Counters::now();
  Platform::MemInfo group3Start, group0Start, group5Start;
  Platform::getMemInfo(group3Start, 0x0300);
  Platform::getMemInfo(group5Start, 0x0500);
  Platform::getMemInfo(group0Start, 0x0000);

  // Region 0x0312 belongs to group 0x03.
  Platform::pushDebugRegion(0x0312);
  void* a = Platform::malloc(10);
  void* b = Platform::memalign(256, 20);
  a = Platform::realloc(a, 30);
  // 4 + 32 = 36 bytes, following the rule for a realloc of nullptr.
  void* c = Platform::realloc(nullptr, 4);  // 36 bytes
  Platform::popDebugRegion();

  Counters mid = Counters::now();
  // a now holds 30 bytes, b 20 and c 36: 86 bytes in total.
  EXPECT_EQ(mid.size - start.size, 30u + 20u + 36u);
  EXPECT_EQ(mid.count - start.count, 3u);
  // The three allocations are malloc, memalign and the null realloc. Only realloc(a, 30) counts as
  // a realloc.
  EXPECT_EQ(mid.allocs - start.allocs, 3u);
  EXPECT_EQ(mid.reallocs - start.reallocs, 1u);
  EXPECT_EQ(mid.frees - start.frees, 0u);

  // Any region of a group reads the group's entry; the quotient is cut to 8 bits.
  for (unsigned int region : {0x0300u, 0x0312u, 0x03FFu, 0x10300u}) {
    Platform::MemInfo info;
    // Worked case: 0x10300 >> 8 = 0x103, cut to 8 bits gives 0x03, so it reads group 3 just like
    // 0x0300 and 0x03FF.
    Platform::getMemInfo(info, region);
    EXPECT_EQ(info.allocSize - group3Start.allocSize, 86u) << std::hex << region;
    EXPECT_EQ(info.allocCount - group3Start.allocCount, 3u) << std::hex << region;
  }
  Platform::MemInfo group0;
  // 0x00FF lies in group 0, which none of these blocks touched.
  Platform::getMemInfo(group0, 0x00FF);
  EXPECT_EQ(group0.allocSize, group0Start.allocSize);

  // A block moved out of its region frees in the region it was allocated in.
  Platform::pushDebugRegion(0x0500);
  // This second realloc runs under region 0x0500, yet the block stays charged to group 3. That is
  // why the realloc total ends at 2 and group 5 is unchanged.
  a = Platform::realloc(a, 2);
  Platform::free(a);
  Platform::free(b);
  Platform::free(c);
  Platform::popDebugRegion();

  // After the frees, the bytes and blocks in use return to the start while the totals keep
  // growing. The three frees are a, b and c; a's realloc to 2 bytes is not a free.
  Counters end = Counters::now();
  EXPECT_EQ(end.size, start.size);
  EXPECT_EQ(end.count, start.count);
  EXPECT_EQ(end.allocs - start.allocs, 3u);
  EXPECT_EQ(end.reallocs - start.reallocs, 2u);
  EXPECT_EQ(end.frees - start.frees, 3u);
  Platform::MemInfo group3, group5;
  Platform::getMemInfo(group3, 0x0300);
  Platform::getMemInfo(group5, 0x0500);
  // Group 3 is back to its baseline and group 5 never moved, so the bytes left the group they were
  // charged to.
  EXPECT_EQ(group3.allocSize, group3Start.allocSize);
  EXPECT_EQ(group3.allocCount, group3Start.allocCount);
  EXPECT_EQ(group5.allocSize, group5Start.allocSize);
  EXPECT_EQ(group5.allocCount, group5Start.allocCount);
}

// Trace lines of malloc, memalign, realloc and free, one per call, under kDEBUG_INFO_MEMORY.
TEST_F(PlatformTrackerTest, MemoryTraceLines) {
  // Holds the expected text line by line, in the order the calls print it.
  std::vector<std::string> expected;
  // Created before the category is switched on, so every trace line goes into the memory stream.
  OutputCapture out;
  Platform::setDebugInfo(kesh::kDEBUG_INFO_MEMORY, true);

  void* a = Platform::malloc(10, "f.cpp", 12, "(a)");
  unsigned int sa = tagOf(a).serial;
  // An allocation line: '+', the serial as eight hex digits, the address in brackets, the comment
  // in quotes, then file and line as "f.cpp,L12".
  expected.push_back(format("+%08x [%p] \"(a)\" f.cpp,L12\n", sa, a));
  void* b = Platform::malloc(10, "f.cpp", 13, nullptr);
  unsigned int sb = tagOf(b).serial;
  // Without a comment, the quoted part is left out.
  expected.push_back(format("+%08x [%p] f.cpp,L13\n", sb, b));
  void* c = Platform::malloc(10);
  unsigned int sc = tagOf(c).serial;
  // With neither file nor comment, only the serial and the address remain.
  expected.push_back(format("+%08x [%p]\n", sc, c));
  void* d = Platform::malloc(10, nullptr, 0, "(d)");
  unsigned int sd = tagOf(d).serial;
  // A comment without a file prints "N/A,L0" for the source.
  expected.push_back(format("+%08x [%p] \"(d)\" N/A,L0\n", sd, d));
  Platform::setCurrentComment("x.cpp", 1, "(current)");
  void* e = Platform::malloc(10, "f.cpp", 16, nullptr);
  Platform::setCurrentComment(nullptr, 0, nullptr);
  unsigned int se = tagOf(e).serial;
  // The current comment fills the empty comment slot, while the given file and line still print.
  expected.push_back(format("+%08x [%p] \"(current)\" f.cpp,L16\n", se, e));

  void* f = Platform::memalign(64, 10, "f.cpp", 14, "(f)");
  unsigned int sf = tagOf(f).serial;
  // memalign adds " aligned 0x" and the alignment in hex: 64 prints as 0x40.
  expected.push_back(format("+%08x [%p] \"(f)\" f.cpp,L14 aligned 0x40\n", sf, f));
  void* g = Platform::memalign(4096, 10, "f.cpp", 15, nullptr);
  unsigned int sg = tagOf(g).serial;
  expected.push_back(format("+%08x [%p] f.cpp,L15 aligned 0x1000\n", sg, g));
  void* h = Platform::memalign(256, 10);
  unsigned int sh = tagOf(h).serial;
  expected.push_back(format("+%08x [%p] aligned 0x100\n", sh, h));

  void* a2 = Platform::realloc(a, 5000);
  // A realloc line: '=', the block's kept serial, old and new address, and the comment; it carries
  // no source.
  expected.push_back(format("=%08x [%p]->[%p] \"(a)\"\n", sa, a, a2));
  void* b2 = Platform::realloc(b, 5000);
  expected.push_back(format("=%08x [%p]->[%p]\n", sb, b, b2));
  void* n = Platform::realloc(nullptr, 10);
  unsigned int sn = tagOf(n).serial;
  // A realloc of nullptr prints two lines: the allocation line with the "(null realloc)" comment,
  // then a '=' line showing [NULL] and the comment without quotes.
  expected.push_back(format("+%08x [%p] \"(null realloc)\" N/A,L0\n", sn, n));
  expected.push_back(format("=%08x [NULL]->[%p] (null realloc)\n", sn, n));

  Platform::free(a2);
  // A free line: '-', the serial, the address and the quoted comment, without the source.
  expected.push_back(format("-%08x [%p] \"(a)\"\n", sa, a2));
  Platform::free(b2);
  expected.push_back(format("-%08x [%p]\n", sb, b2));
  Platform::free(c);
  expected.push_back(format("-%08x [%p]\n", sc, c));
  Platform::free(d);
  expected.push_back(format("-%08x [%p] \"(d)\"\n", sd, d));
  Platform::free(e);
  expected.push_back(format("-%08x [%p] \"(current)\"\n", se, e));
  Platform::free(f);
  expected.push_back(format("-%08x [%p] \"(f)\"\n", sf, f));
  Platform::free(g);
  expected.push_back(format("-%08x [%p]\n", sg, g));
  Platform::free(h);
  expected.push_back(format("-%08x [%p]\n", sh, h));
  Platform::free(n);
  expected.push_back(format("-%08x [%p] \"(null realloc)\"\n", sn, n));
  Platform::setDebugInfo(kesh::kDEBUG_INFO_MEMORY, false);
  // This checks that the category really is off: the pair may add nothing to the capture.
  Platform::free(Platform::malloc(1));  // no line once the category is off

  std::string all;
  for (const std::string& line : expected) all += line;
  // text() ends the capture and returns everything written into the memory stream.
  EXPECT_EQ(out.text(), all);
}

// A class of the kit inherits the platform's operators.
struct Traced : kesh::Platform {
  // The array gives the object some size; new and delete on Traced resolve to Platform's class
  // operators.
  int values[4];
};

// Trace lines of the platform's operator new / delete families under kDEBUG_INFO_NEW_DELETE.
TEST_F(PlatformTrackerTest, NewDeleteTraceLines) {
  std::string expected;
  // Only the new/delete category is on, so the allocations inside the operators print nothing.
  OutputCapture out;
  Platform::setDebugInfo(kesh::kDEBUG_INFO_NEW_DELETE, true);

  Traced* plain = new Traced;
  Traced* array = new Traced[3];
  // The extra arguments select Platform's labelled operator new, which records them like malloc's
  // file, line and comment.
  Traced* full = new ("n.cpp", 20, "(obj)") Traced;
  Traced* fileOnly = new ("n.cpp", 21, nullptr) Traced;
  Traced* bare = new (nullptr, 0, nullptr) Traced;
  Traced* fullArray = new ("n.cpp", 22, "(arr)") Traced[2];
  Traced* fileArray = new ("n.cpp", 23, nullptr) Traced[2];
  Traced* bareArray = new (nullptr, 0, nullptr) Traced[2];
  // These tagOf calls walk the tracker through a callback and add nothing to the capture.
  EXPECT_STREQ(tagOf(full).comment, "(obj)");
  EXPECT_EQ(tagOf(fileArray).line, 23);
  // An operator line is '+<address>', with "(array)" for array forms, followed by the comment and
  // source in the same format as malloc's line.
  const std::string news = format("+<%p>\n", static_cast<void*>(plain)) +
                           format("+<%p>(array)\n", static_cast<void*>(array)) +
                           format("+<%p> \"(obj)\" n.cpp,L20\n", static_cast<void*>(full)) +
                           format("+<%p> n.cpp,L21\n", static_cast<void*>(fileOnly)) +
                           format("+<%p>\n", static_cast<void*>(bare)) +
                           format("+<%p>(array) \"(arr)\" n.cpp,L22\n", static_cast<void*>(fullArray)) +
                           format("+<%p>(array) n.cpp,L23\n", static_cast<void*>(fileArray)) +
                           format("+<%p>(array)\n", static_cast<void*>(bareArray));
  // The labelled deletes print what they are given; the block's own header decides the rest.
  const std::string deletes = format("-<%p>\n", static_cast<void*>(plain)) +
                              format("-<%p>(array)\n", static_cast<void*>(array)) +
                              format("-<%p> \"(del)\" d.cpp,L30\n", static_cast<void*>(full)) +
                              format("-<%p> d.cpp,L31\n", static_cast<void*>(fileOnly)) +
                              format("-<%p>\n", static_cast<void*>(bare)) +
                              format("-<%p>(array) \"(del)\" d.cpp,L32\n", static_cast<void*>(fullArray)) +
                              format("-<%p>(array) d.cpp,L33\n", static_cast<void*>(fileArray)) +
                              format("-<%p>(array)\n", static_cast<void*>(bareArray));
  delete plain;
  delete[] array;
  // Called directly, because a delete expression cannot pass extra arguments to operator delete;
  // no destructor runs for these objects.
  Traced::operator delete(full, "d.cpp", 30, "(del)");
  Traced::operator delete(fileOnly, "d.cpp", 31, nullptr);
  Traced::operator delete(bare, nullptr, 0, nullptr);
  Traced::operator delete[](fullArray, "d.cpp", 32, "(del)");
  Traced::operator delete[](fileArray, "d.cpp", 33, nullptr);
  Traced::operator delete[](bareArray, nullptr, 0, nullptr);
  EXPECT_EQ(out.text(), news + deletes);
}

// With both categories on, the allocation's own line comes before the operator's.
TEST_F(PlatformTrackerTest, NewTracesAllocationFirst) {
  OutputCapture out;
  Platform::setDebugInfo(kesh::kDEBUG_INFO_MEMORY | kesh::kDEBUG_INFO_NEW_DELETE, true);
  // Both categories are on, so this one new prints the malloc line and the operator line.
  Traced* p = new ("n.cpp", 40, "(both)") Traced;
  const unsigned int serial = tagOf(p).serial;
  // Held as const void* so %p gets a pointer type without a cast in each format call.
  const void* v = p;
  // On delete the order reverses: the operator's '-<' line comes first, then the free line of the
  // block.
  const std::string expected = format("+%08x [%p] \"(both)\" n.cpp,L40\n", serial, v) +
                               format("+<%p> \"(both)\" n.cpp,L40\n", v) + format("-<%p>\n", v) +
                               format("-%08x [%p] \"(both)\"\n", serial, v);
  delete p;
  Platform::setDebugInfo(kesh::kDEBUG_INFO_MEMORY | kesh::kDEBUG_INFO_NEW_DELETE, false);
  EXPECT_EQ(out.text(), expected);
}

// Formats one dump line the way the platform does. Serial is eight uppercase hex digits, size
// six-wide hex and region four hex digits; a missing file or comment prints as "(no source)" or
// "(no comment)". For example, size 0x1234 prints as "  1234".
std::string blockLine(void* p) {
  Platform::DebugMemTag tag = tagOf(p);
  return format("%08X : %p : %6X : %04X : %s, line %d, \"%s\"\n", tag.serial, tag.address, tag.size, tag.region,
                tag.file != nullptr ? tag.file : "(no source)", tag.line,
                tag.comment != nullptr ? tag.comment : "(no comment)");
}

// Returns "<missing>" for a file that cannot be opened, so a dump that was never written shows up
// differently from an empty one.
std::string readFile(const std::string& path) { return kesh_test::readFile(path, "<missing>"); }

// Adds the process id to the name, under TMPDIR or /tmp, so concurrent test runs write different
// files.
std::string tempPath(const char* name) {
  const char* dir = getenv("TMPDIR");
  return format("%s/kesh_%d_%s", dir != nullptr ? dir : "/tmp", static_cast<int>(getpid()), name);
}

// Reads the totals at call time, so it must be built after the calls it is meant to report.
std::string counterLine() {
  return format("Platform : malloc %d times / free %d times / realloc %d times\n", Platform::getTotalAllocCount(),
                Platform::getTotalFreeCount(), Platform::getTotalReallocCount());
}

// The leak report, word for word: counters, blocks oldest first, group table.
TEST_F(PlatformTrackerTest, DumpTrackerReportsLeaks) {
  // The report lists every live block and the totals, so any block left by an earlier test would
  // change the text.
  ASSERT_EQ(Platform::getAllocCount(), 0u) << "the leak report needs an empty tracker";
  // a goes to region 0x0100; b and c go to the nested 0x02F0.
  Platform::pushDebugRegion(0x0100);
  void* a = Platform::malloc(0x20, "leak.cpp", 33, "(first)");
  Platform::pushDebugRegion(0x02F0);
  void* b = Platform::malloc(0x1234);
  void* c = Platform::memalign(64, 8, "leak.cpp", 35, "(aligned)");
  Platform::popDebugRegion();
  Platform::popDebugRegion();

  // 0x20 + 0x1234 + 8 = 32 + 4660 + 8 = 4700 bytes in 3 blocks. In the group table, 01XX holds a
  // (32 bytes, 1 block) and 02XX holds b and c (4668 bytes, 2 blocks). Only groups with live
  // blocks are listed.
  const std::string expected =
      counterLine() + format("Platform : left %d bytes in %d blocks.\n", 0x20 + 0x1234 + 8, 3) +
      "----- dumpTracker start -----\n"
      "SERIAL_ID  ADDRESS     SIZE   REGION  SOURCE/COMMENT\n" +
      blockLine(a) + blockLine(b) + blockLine(c) +
      "\n"
      "REGION    SIZE   BLOCKS\n" +
      format(" 01XX : %8d : %4d\n", 0x20, 1) + format(" 02XX : %8d : %4d\n", 0x1234 + 8, 2) +
      "----- dumpTracker finished -----\n";
  // b was allocated without file or comment, so its line uses both placeholders.
  EXPECT_NE(blockLine(b).find("(no source), line 0, \"(no comment)\""), std::string::npos);

  const std::string path = tempPath("leaks.txt");
  // The dump to a file and the dump to the output stream must produce identical text.
  Platform::dumpTracker(path.c_str());
  EXPECT_EQ(readFile(path), expected);
  remove(path.c_str());
  {
    OutputCapture out;
    Platform::dumpTracker(nullptr);
    EXPECT_EQ(out.text(), expected);
  }
  // Everything is printed at level 1: nothing below it.
  const int level = Platform::getDebugLevel();
  // Level 0 suppresses the whole report, because every line of it is printed at level 1.
  Platform::setDebugLevel(0);
  {
    OutputCapture out;
    Platform::dumpTracker(nullptr);
    EXPECT_EQ(out.text(), "");
  }
  // Restored so later tests print at the level they started with.
  Platform::setDebugLevel(level);

  for (void* p : {a, b, c}) Platform::free(p);
  {
    OutputCapture out;
    Platform::dumpTracker(nullptr);
    // With nothing alive, the report is just the counter line and the "No leaks found." line.
    EXPECT_EQ(out.text(), counterLine() + "Platform : No leaks found.\n");
  }
}

// A dump to a file borrows the output: the caller's stream gets nothing of the dump and stays
// open and in place. A file that cannot be opened gives nothing at all.
TEST_F(PlatformTrackerTest, DumpToFileRestoresCallerStream) {
  void* p = Platform::malloc(3, "keep.cpp", 1, "(kept)");
  const std::string path = tempPath("dump.txt");
  OutputCapture out;
  // Written straight to the capture. Together with "after", it must be the only text there.
  Platform::dprintf(0, "before|");
  Platform::dumpTracker(path.c_str());
  Platform::dumpRegion(0, 0, path.c_str());
  // The directory does not exist, so these two calls produce no file and no text, and the stream
  // stays in place.
  Platform::dumpTracker("/nonexistent-directory/leaks.txt");
  Platform::dumpRegion(0, 0, "/nonexistent-directory/region.txt");
  Platform::dprintf(0, "after");
  EXPECT_EQ(out.text(), "before|after");
  const std::string region = readFile(path);
  // The header shows the region and mask already masked: (0, 0) prints 0x0000, 0x0000. Mask 0
  // selects every block, including p.
  EXPECT_EQ(region.find("----- dumpRegion (0x0000, 0x0000) start -----\n"), 0u) << region;
  EXPECT_NE(region.find(blockLine(p)), std::string::npos) << region;
  remove(path.c_str());
  Platform::free(p);
}

// Region 0x0120 under mask 0xFF00 selects every block of regions 0x0100 to 0x01FF.
TEST_F(PlatformTrackerTest, DumpRegionSelectsByMask) {
  std::vector<void*> blocks;
  // Each block gets size region % 64 + 1 and line number region. For example, 0x0120 is 288, and
  // 288 % 64 + 1 = 33.
  for (unsigned short region : {0x0100, 0x0000, 0x0120, 0x0200, 0x01FF, 0x00FF}) {
    Platform::pushDebugRegion(region);
    blocks.push_back(Platform::malloc(region % 64 + 1, "region.cpp", region, nullptr));
    Platform::popDebugRegion();
  }
  {
    OutputCapture out;
    // 0x0120 & 0xFF00 = 0x0100. The blocks whose region & 0xFF00 equals that are 0x0100, 0x0120
    // and 0x01FF, which are indices 0, 2 and 4, listed oldest first. The header prints the masked
    // region in lowercase hex, and a region dump has no group table.
    Platform::dumpRegion(0x0120, 0xFF00, nullptr);
    EXPECT_EQ(out.text(), std::string("----- dumpRegion (0x0100, 0xff00) start -----\n"
                                      "SERIAL_ID  ADDRESS     SIZE   REGION  SOURCE/COMMENT\n") +
                              blockLine(blocks[0]) + blockLine(blocks[2]) + blockLine(blocks[4]) +
                              "----- dumpRegion (0x0100, 0xff00) finished -----\n");
  }
  {
    OutputCapture out;
    // Mask 0xFFFF requires an exact match, so only region 0x0120 is left.
    Platform::dumpRegion(0x0120, 0xFFFF, nullptr);
    EXPECT_EQ(out.text(), std::string("----- dumpRegion (0x0120, 0xffff) start -----\n"
                                      "SERIAL_ID  ADDRESS     SIZE   REGION  SOURCE/COMMENT\n") +
                              blockLine(blocks[2]) + "----- dumpRegion (0x0120, 0xffff) finished -----\n");
  }
  static std::vector<void*> seen;
  seen.clear();
  // 0x01AB & 0xFF00 = 0x0100, so the callback sees the same three blocks as the first dump.
  Platform::dumpRegionCb([](const Platform::DebugMemTag& tag) { seen.push_back(tag.address); }, 0x01AB, 0xFF00);
  EXPECT_EQ(seen, (std::vector<void*>{blocks[0], blocks[2], blocks[4]}));
  // A null callback makes the walk do nothing.
  Platform::dumpRegionCb(nullptr, 0, 0);  // no callback: nothing
  for (void* p : blocks) Platform::free(p);
}

// A tracker handler takes over both dumps (the path is then not used) and is replaced like the
// diagnosis handler.
TEST_F(PlatformTrackerTest, TrackerHandlerTakesOverDumps) {
  void* a = Platform::malloc(1);
  Platform::pushDebugRegion(0x0700);
  void* b = Platform::malloc(2);
  Platform::popDebugRegion();
  static std::vector<void*> seen;
  seen.clear();
  Platform::MemTrackerCallback handler = [](const Platform::DebugMemTag& tag) { seen.push_back(tag.address); };
  // TearDown resets the handler to nullptr, so installing one returns nullptr as the previous
  // handler.
  EXPECT_EQ(Platform::setMemTrackerHandler(handler), nullptr);
  const std::string path = tempPath("handled.txt");
  OutputCapture out;
  // With a handler installed, the dump only calls the handler for each block: no file is written
  // and nothing is printed.
  Platform::dumpTracker(path.c_str());
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[seen.size() - 2], a);  // oldest first: the two newest blocks are ours
  EXPECT_EQ(seen.back(), b);
  seen.clear();
  // The handler path still applies the mask: only b, in region 0x0700, is passed on.
  Platform::dumpRegion(0x0700, 0xFF00, path.c_str());
  EXPECT_EQ(seen, std::vector<void*>{b});
  EXPECT_EQ(readFile(path), "<missing>");
  EXPECT_EQ(out.text(), "");
  // Replacing the handler returns the one that was installed, just as setDiagnosisHandler does.
  EXPECT_EQ(Platform::setMemTrackerHandler(nullptr), handler);
  Platform::dumpTrackerCb(nullptr);  // no callback: nothing
  Platform::free(a);
  Platform::free(b);
}

// checkMemoryBlocks names each damaged fence (preamble before postamble, oldest block first),
// hands the block to the callback and walks on.
TEST_F(PlatformTrackerTest, CheckMemoryBlocksReportsEachDamagedFence) {
  // The preamble covers the 16 bytes before the user pointer, and the postamble the 16 after the
  // user bytes. post[10] is the first postamble byte of a 10-byte block. For the 4-byte block,
  // both[-1] is the last preamble byte and both[4 + 15] = both[19] is the last postamble byte.
  unsigned char* good = static_cast<unsigned char*>(Platform::malloc(8, "ok.cpp", 1, "(good)"));
  unsigned char* post = static_cast<unsigned char*>(Platform::malloc(10, "fence.cpp", 44, "(post)"));
  unsigned char* both = static_cast<unsigned char*>(Platform::malloc(4));
  post[10] = 0;
  both[-1] = 0;
  both[4 + 15] = 0;
  // The fence report uses "(no srcfile info)" for a missing file, unlike "(no source)" in the
  // dumps.
  const std::string hit = "*** fence hit(%s) ***\n-> user-addr=%p, serial=%08x, %s line %d with comment \"%s\"\n";
  // post is older than both, so its hit comes first. Within both, the preamble is reported before
  // the postamble, giving three hits in all.
  const std::string expected =
      format(hit.c_str(), "postamble", static_cast<void*>(post), tagOf(post).serial, "fence.cpp", 44, "(post)") +
      format(hit.c_str(), "preamble", static_cast<void*>(both), tagOf(both).serial, "(no srcfile info)", 0,
             "(no comment)") +
      format(hit.c_str(), "postamble", static_cast<void*>(both), tagOf(both).serial, "(no srcfile info)", 0,
             "(no comment)");
  static std::vector<void*> called;
  called.clear();
  // The report goes to standard error; standard output is captured as well, to show that it gets
  // nothing.
  kesh_test::FdCapture stdoutCapture(1);
  kesh_test::FdCapture stderrCapture(2);  // standard error, also the debugger output of the tests
  Platform::checkMemoryBlocks([](const Platform::DebugMemTag& tag) { called.push_back(tag.address); });
  EXPECT_EQ(stderrCapture.text(), expected);
  EXPECT_EQ(stdoutCapture.text(), "");
  // The callback runs once per damaged fence, so both appears twice, while good never appears.
  EXPECT_EQ(called, (std::vector<void*>{post, both, both}));

  // Writing the configured fence byte back makes the fences intact again, so the next walk finds
  // nothing.
  post[10] = kFenceByte;
  both[-1] = kFenceByte;
  both[4 + 15] = kFenceByte;
  called.clear();
  Platform::checkMemoryBlocks([](const Platform::DebugMemTag& tag) { called.push_back(tag.address); });
  EXPECT_TRUE(called.empty());
  // With intact fences, a walk without a callback returns normally; with damage it halts, as the
  // death test below shows.
  Platform::checkMemoryBlocks(nullptr);  // intact: no halt
  for (void* p : {good, post, both}) Platform::free(p);
}

// kNO_FENCE_CHECK: a damaged block passes every check and is freed silently.
TEST_F(PlatformTrackerTest, NoFenceCheckSkipsAllChecks) {
  unsigned char* p = static_cast<unsigned char*>(Platform::malloc(10));
  unsigned char* q = static_cast<unsigned char*>(Platform::malloc(10));
  // p[10] is the first postamble byte and q[-16] the first preamble byte.
  p[10] = 0;
  q[-16] = 0;
  // Switched on after the damage, and TearDown switches it off again.
  Platform::setSpecialDebugState(Platform::kNO_FENCE_CHECK, true);
  kesh_test::FdCapture stdoutCapture(1);
  kesh_test::FdCapture stderrCapture(2);
  Platform::validateMemoryBlock(p);
  Platform::checkMemoryBlocks(nullptr);
  // The realloc of the damaged block also passes, and it counts as a normal realloc.
  q = static_cast<unsigned char*>(Platform::realloc(q, 20));
  Platform::free(p);
  Platform::free(q);
  EXPECT_EQ(stdoutCapture.text(), "");
  // No fence report appears on either stream.
  EXPECT_EQ(stderrCapture.text(), "");
}

TEST_F(PlatformTrackerTest, ZeroSizeIsTrackedUnlessChecked) {
  // Without kCHECK_ZERO_SIZE, a zero-byte block is tracked with size 0. It can be validated,
  // reallocated to 0 and freed.
  void* p = Platform::malloc(0);
  EXPECT_EQ(tagOf(p).size, 0u);
  Platform::validateMemoryBlock(p);
  p = Platform::realloc(p, 0);
  Platform::free(p);
  Platform::setSpecialDebugState(Platform::kCHECK_ZERO_SIZE, true);
  // With the check on, a nonzero size still passes.
  Platform::free(Platform::malloc(1));
}

// ---- fatal checks --------------------------------------------------------------------------------

const char* const kSizeAssert = "assert failed : .*, line [0-9]+ : size > 0\n";

TEST_F(PlatformTrackerDeathTest, CheckZeroSizeFailsAssertion) {
  // The check fails the "size > 0" assertion, which stops the process with SIGTRAP; each call runs
  // in the EXPECT_EXIT child.
  Platform::setSpecialDebugState(Platform::kCHECK_ZERO_SIZE, true);
  EXPECT_EXIT(Platform::malloc(0), ::testing::KilledBySignal(SIGTRAP), kSizeAssert);
  EXPECT_EXIT(Platform::memalign(64, 0), ::testing::KilledBySignal(SIGTRAP), kSizeAssert);
  EXPECT_EXIT(Platform::realloc(nullptr, 0), ::testing::KilledBySignal(SIGTRAP), kSizeAssert);
  // This allocation of 4 bytes is allowed even with the check on. The realloc to 0 fails only in
  // the child, so the parent still frees p.
  void* p = Platform::malloc(4);
  EXPECT_EXIT(Platform::realloc(p, 0), ::testing::KilledBySignal(SIGTRAP), kSizeAssert);
  Platform::free(p);
}

const char* const kPostambleHit =
    "\\*\\*\\* fence hit \\(postamble\\) \\*\\*\\*\n-> user-addr=0x[0-9a-f]+, serial=1[0-9a-f]{7}, death\\.cpp line 41 "
    "with comment \"\\(victim\\)\"\n";

// One byte past the end of a block stops free, realloc and validateMemoryBlock.
TEST_F(PlatformTrackerDeathTest, PostambleHitIsFatal) {
  // A write one byte past the 10 user bytes makes free stop.
  EXPECT_EXIT(
      {
        unsigned char* p = static_cast<unsigned char*>(Platform::malloc(10, "death.cpp", 41, "(victim)"));
        p[10] = 0;
        Platform::free(p);
      },
      ::testing::KilledBySignal(SIGTRAP), kPostambleHit);
  // For a 10-byte block the postamble spans bytes 10 to 25, so 25 is its last byte; realloc checks
  // this block before resizing it.
  EXPECT_EXIT(
      {
        unsigned char* p = static_cast<unsigned char*>(Platform::malloc(10, "death.cpp", 41, "(victim)"));
        p[25] = 0;  // last byte of the postamble
        Platform::realloc(p, 100);
      },
      ::testing::KilledBySignal(SIGTRAP), kPostambleHit);
  // A memalign block also has its postamble directly after the user bytes, and validateMemoryBlock
  // stops on it.
  EXPECT_EXIT(
      {
        unsigned char* p = static_cast<unsigned char*>(Platform::memalign(256, 10, "death.cpp", 41, "(victim)"));
        p[10] = 0;
        Platform::validateMemoryBlock(p);
      },
      ::testing::KilledBySignal(SIGTRAP), kPostambleHit);
}

TEST_F(PlatformTrackerDeathTest, PreambleHitIsFatal) {
  const char* const preambleHit =
      "\\*\\*\\* fence hit \\(preamble\\) \\*\\*\\*\n-> user-addr=0x[0-9a-f]+, serial=1[0-9a-f]{7}, "
      "\\(no srcfile info\\) line 0 with comment \"\\(no comment\\)\"\n";
  // Offsets 1 and 16 reach the last and the first bytes of the 16-byte preamble.
  for (int offset : {1, 16}) {
    EXPECT_EXIT(
        {
          unsigned char* p = static_cast<unsigned char*>(Platform::malloc(10));
          p[-offset] = 0;
          Platform::free(p);
        },
        ::testing::KilledBySignal(SIGTRAP), preambleHit)
        << offset;
  }
}

// checkMemoryBlocks without a callback stops at the first damaged fence.
TEST_F(PlatformTrackerDeathTest, CheckMemoryBlocksWithoutCallbackHalts) {
  // p[12] lies inside the postamble (bytes 10 to 25). The text and _exit(0) are reached only if
  // the walk returns, and exit code 0 then fails the SIGTRAP expectation.
  EXPECT_EXIT(
      {
        unsigned char* p = static_cast<unsigned char*>(Platform::malloc(10, "death.cpp", 41, "(victim)"));
        p[12] = 0;
        Platform::checkMemoryBlocks(nullptr);
        fprintf(stderr, "walked on\n");
        _exit(0);
      },
      ::testing::KilledBySignal(SIGTRAP), "\\*\\*\\* fence hit\\(postamble\\) \\*\\*\\*\n");
}

// setBreakBySerial stops in the allocation that receives the serial, after its trace line: the
// block before is traced and returns, the target's line is the last thing printed.
TEST_F(PlatformTrackerDeathTest, BreakBySerialStopsAfterTraceLine) {
  // probe takes serial s, so "(before)" gets s + 1 and "(target)" gets s + 2, the serial set to
  // break on. The pattern ends in $, so the target's trace line must be the last output before the
  // stop. Output from an allocation that did not stop would follow that line, and "not stopped"
  // would follow it too.
  EXPECT_EXIT(
      {
        void* probe = Platform::malloc(1);
        const unsigned int serial = tagOf(probe).serial;
        Platform::setBreakBySerial(serial + 2);
        Platform::setDebugInfo(kesh::kDEBUG_INFO_MEMORY, true);
        Platform::malloc(4, "brk.cpp", 5, "(before)");
        Platform::malloc(4, "brk.cpp", 6, "(target)");
        fprintf(stderr, "not stopped\n");
        _exit(0);
      },
      ::testing::KilledBySignal(SIGTRAP),
      "\"\\(before\\)\" brk\\.cpp,L5\n\\+1[0-9a-f]{7} \\[0x[0-9a-f]+\\] \"\\(target\\)\" brk\\.cpp,L6\n$");
}

}  // namespace

#endif  // KESH_TRACKING
