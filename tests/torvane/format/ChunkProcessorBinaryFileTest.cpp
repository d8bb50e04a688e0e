// ChunkProcessorBinaryFileTest.cpp - the binary writer to a file that can be written over: the
// stream goes out in blocks while the objects are written, and the file holds exactly the bytes
// of a write to memory, at sizes around the block size, in both byte orders and across the switch
// to the wide form; a write that fails at any block (a full file system, simulated by the file
// size limit), or that the program cancels, leaves the old file as it was and no temporary file,
// and cuts a caller's file back to where the stream began.
#include <torvane/ArrayMemberField.h>
#include <torvane/ChunkProcessorBinary.h>
#include <torvane/FileStream.h>
#include <torvane/LibraryBase.h>
#include <torvane/Object.h>
#include <torvane/ObjectDatabase.h>
#include <torvane/ObjectMemberField.h>
#include <torvane/PrimitiveMemberField.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "torvane/BinaryStreamTestSupport.h"
#include "torvane/FormatTestSupport.h"

using namespace torvane;

namespace filetest {

class LibFile : public LibraryBase {
  TORVANE_LIBRARY(LibFile)
 public:
  const char* getLibraryName() const override { return "filetest"; }
  int getVersion() const override { return 1; }
  bool testVersion(int version) const override { return version == 1; }
};
TORVANE_IMPLEMENT_LIBRARY(LibFile)

// A chain of items; the bytes come last in each record, so that the last non-zero byte of a
// stream whose bytes are not zero ends its last object record.
class Item : public Object {
  TORVANE_CLASS(Item)
 public:
  long _sl = 0;
  Item* _pNext = nullptr;
  Extensible<unsigned char, 16> _bytes;
};
TORVANE_IMPLEMENT_CLASS(Item, Object, "filetest::Item", LibFile)
TORVANE_FIELDS(Item) {
  TORVANE_PRIMITIVE(_sl);
  TORVANE_LINK(_pNext);
  TORVANE_PRIMITIVE_ARRAY(_bytes);
}

}  // namespace filetest

namespace {

using filetest::Item;
using torvane_test::Bytes;
using torvane_test::hasDiagnosis;

const unsigned int kBlock = ChunkProcessorBinary::kFileBlockSize;

void fill(Item* p, unsigned int n) {
  p->_bytes.setSize(n);
  for (unsigned int i = 0; i < n; ++i) p->_bytes[i] = static_cast<unsigned char>(0x41 + i % 26);
}

Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The stream's length without its padding: every byte of an object record here is non-zero at
// the end.
unsigned int unpadded(const Bytes& bytes) {
  unsigned int n = static_cast<unsigned int>(bytes.size());
  while (n > 0 && bytes[n - 1] == 0) --n;
  return n;
}

// Stops the write (returns false) at the object `*pStop`.
bool stopAt(void* pContext, unsigned long long done, unsigned long long, bool) {
  return done != *static_cast<unsigned long long*>(pContext);
}

class ChunkProcessorBinaryFileTest : public torvane_test::FormatTest {
 protected:
  void registerClasses() override { Item::registerClass(); }
  void SetUp() override {
    FormatTest::SetUp();
    _directory = std::filesystem::temp_directory_path() /
                 ("torvane-binary-file-" + std::to_string(::getpid()));
    std::filesystem::remove_all(_directory);
    std::filesystem::create_directories(_directory);
    _db = std::make_unique<ObjectDatabase>();
  }
  void TearDown() override {
    _db.reset();  // before the fixture counts the tracked blocks
    if (_pRoot != nullptr) _pRoot->unlink();
    std::filesystem::remove_all(_directory);
    FormatTest::TearDown();
  }

  std::string path(const char* name) const { return (_directory / name).string(); }
  std::set<std::string> files() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(_directory)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  // A chain of `n` items of `bytes` bytes each in the database; the last item in the database's
  // order is the one whose bytes end the stream.
  void makeChain(int n, unsigned int bytes) {
    _pRoot = Item::_create();
    fill(_pRoot, bytes);
    Item* p = _pRoot;
    for (int i = 1; i < n; ++i) {
      Item* pNext = Item::_create();
      fill(pNext, bytes);
      p->_pNext = pNext;  // the link of its creation
      p = pNext;
    }
    _db->addObjectRecursive(_pRoot);
  }
  Item* last() { return Item::dynamicCast(_db->getObject(_db->getNumObjects() - 1)); }
  // Resizes the last item's bytes so that the stream, padding aside, takes `target` bytes.
  void tune(unsigned int target) {
    const unsigned int now =
        unpadded(torvane_test::writeBinary(*_db, ChunkProcessorBinary::kENDIAN_LITTLE));
    fill(last(), last()->_bytes.getSize() + target - now);
    ASSERT_EQ(target,
              unpadded(torvane_test::writeBinary(*_db, ChunkProcessorBinary::kENDIAN_LITTLE)));
  }

  // A save that replaces the file at `target` (a temporary file renamed over it when complete).
  bool saveReplacing(const std::string& target, ChunkProcessorBinary::ENDIAN endian) {
    FileStream stream;
    if (!stream.openReplacing(target.c_str())) return false;
    ChunkProcessorBinary processor;
    processor.setEndian(endian);
    return processor.write(&stream, _db.get()) && stream.commit();
  }
  // A write to a caller's file after the caller's own `prefix`.
  bool saveAfter(const std::string& target, const std::string& prefix,
                 ChunkProcessorBinary* pProcessor) {
    FileStream stream;
    if (!stream.open(target.c_str(), Stream::kWRITE)) return false;
    stream.write(reinterpret_cast<const unsigned char*>(prefix.data()),
                 static_cast<unsigned int>(prefix.size()));
    const bool ok = pProcessor->write(&stream, _db.get());
    stream.close();
    return ok;
  }

  std::filesystem::path _directory;
  std::unique_ptr<ObjectDatabase> _db;
  Item* _pRoot = nullptr;
};

// Streams just below, at and just above one block, and of several blocks, written to a file in
// either byte order, are the bytes of a write to memory, also after a caller's own bytes.
TEST_F(ChunkProcessorBinaryFileTest, FileHoldsTheBytesOfAWriteToMemory) {
  struct Case {
    const char* what;
    int objects;
    unsigned int size;  // of the stream without padding
  };
  const Case cases[] = {
      {"just below one block", 4, kBlock - 1},
      {"one block", 4, kBlock},
      {"just above one block", 4, kBlock + 1},
      {"several blocks", 40, 3 * kBlock + 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    makeChain(c.objects, c.size / static_cast<unsigned int>(c.objects));
    tune(c.size);
    for (auto endian : {ChunkProcessorBinary::kENDIAN_LITTLE, ChunkProcessorBinary::kENDIAN_BIG}) {
      const Bytes bytes = torvane_test::writeBinary(*_db, endian);
      ASSERT_FALSE(bytes.empty());
      ASSERT_TRUE(saveReplacing(path("graph.tvo"), endian));
      EXPECT_TRUE(readFile(path("graph.tvo")) == bytes) << "the file holds the bytes of the stream";
      ChunkProcessorBinary processor;
      processor.setEndian(endian);
      ASSERT_TRUE(saveAfter(path("own.bin"), "prefix", &processor));
      Bytes expected = bytesOf("prefix");
      expected.insert(expected.end(), bytes.begin(), bytes.end());
      EXPECT_TRUE(readFile(path("own.bin")) == expected) << "after the caller's bytes";
    }
    EXPECT_EQ((std::set<std::string>{"graph.tvo", "own.bin"}), files()) << "no temporary file left";
    _db->clear();
    _pRoot->unlink();
    _pRoot = nullptr;
  }
}

// While the objects are written the file already holds blocks of the stream: the writer does not
// build the whole stream first.
TEST_F(ChunkProcessorBinaryFileTest, BlocksGoOutWhileTheObjectsAreWritten) {
  makeChain(40, kBlock / 8);
  struct Seen {
    std::string path;
    unsigned long long largest = 0;  // file size seen before the last object was written
  } seen{path("own.bin")};
  ChunkProcessorBinary processor;
  processor.setProgressCallback(
      [](void* pContext, unsigned long long done, unsigned long long total, bool) {
        Seen& s = *static_cast<Seen*>(pContext);
        if (done < total) {
          const unsigned long long size = std::filesystem::file_size(s.path);
          if (size > s.largest) s.largest = size;
        }
        return true;
      },
      &seen);
  ASSERT_TRUE(saveAfter(seen.path, "", &processor));
  EXPECT_GE(seen.largest, 3ull * kBlock) << "blocks went out during the write";
  EXPECT_TRUE(readFile(seen.path) ==
              torvane_test::writeBinary(*_db, ChunkProcessorBinary::kENDIAN_NATIVE));
}

// A write that meets a long value beyond the original form in its last object, after several
// blocks of the original form went to the file, starts the file again in the wide form: the file
// holds the wide stream of a write to memory, and nothing of the first pass.
TEST_F(ChunkProcessorBinaryFileTest, SwitchToTheWideFormStartsTheFileAgain) {
  makeChain(40, kBlock / 10);
  last()->_sl = static_cast<long>(INT_MAX) + 1;
  for (auto endian : {ChunkProcessorBinary::kENDIAN_LITTLE, ChunkProcessorBinary::kENDIAN_BIG}) {
    const Bytes bytes = torvane_test::writeBinary(*_db, endian);
    ASSERT_GT(bytes.size(), 3u * kBlock);
    EXPECT_EQ(endian == ChunkProcessorBinary::kENDIAN_BIG ? "WVRT" : "TRVW",
              std::string(bytes.begin(), bytes.begin() + 4));
    ASSERT_TRUE(saveReplacing(path("graph.tvo"), endian));
    EXPECT_TRUE(readFile(path("graph.tvo")) == bytes);
    ChunkProcessorBinary processor;
    processor.setEndian(endian);
    ASSERT_TRUE(saveAfter(path("own.bin"), "prefix", &processor));
    Bytes expected = bytesOf("prefix");
    expected.insert(expected.end(), bytes.begin(), bytes.end());
    EXPECT_TRUE(readFile(path("own.bin")) == expected);
  }
}

// A file system that takes no more than a given size (the file size limit, whose writes fail as
// on a full disk) fails the write at each block, at the last bytes and at the header: the file
// being replaced keeps its bytes and no temporary file is left; a caller's file is cut back to
// the caller's own bytes. A write the program cancels midway is cut back the same way.
TEST_F(ChunkProcessorBinaryFileTest, FailureAtAnyBlockLeavesTheOldFile) {
  makeChain(40, kBlock / 10);
  const Bytes bytes = torvane_test::writeBinary(*_db, ChunkProcessorBinary::kENDIAN_LITTLE);
  ASSERT_GT(bytes.size(), 3u * kBlock);
  const std::string target = path("graph.tvo");
  writeFile(target, "the old content");

  struct rlimit before;
  ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &before));
  void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);  // a write beyond the limit fails instead
  const unsigned long long total = bytes.size();
  for (const unsigned long long limit :
       {100ull, kBlock + 100ull, 2ull * kBlock + 100, 3ull * kBlock + 100, total - 1}) {
    SCOPED_TRACE(limit);
    struct rlimit lower = before;
    lower.rlim_cur = limit;
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &lower));
    torvane_test::diagnoses().clear();
    const bool bSaved = saveReplacing(target, ChunkProcessorBinary::kENDIAN_LITTLE);
    ChunkProcessorBinary processor;
    const bool bWritten = saveAfter(path("own.bin"), "prefix", &processor);
    setrlimit(RLIMIT_FSIZE, &before);
    EXPECT_FALSE(bSaved);
    EXPECT_FALSE(bWritten);
    EXPECT_TRUE(readFile(target) == bytesOf("the old content")) << "the old file is unchanged";
    EXPECT_TRUE(readFile(path("own.bin")) == bytesOf("prefix")) << "the caller's file is cut back";
    EXPECT_EQ((std::set<std::string>{"graph.tvo", "own.bin"}), files()) << "no temporary file left";
    EXPECT_TRUE(hasDiagnosis(kesh::kERROR, "ChunkProcessorBinary : "));
  }
  signal(SIGXFSZ, previous);

  unsigned long long stop = 30;  // of 40 objects, after three blocks
  ChunkProcessorBinary processor;
  processor.setProgressCallback(stopAt, &stop);
  EXPECT_FALSE(saveAfter(path("own.bin"), "prefix", &processor));
  EXPECT_TRUE(readFile(path("own.bin")) == bytesOf("prefix")) << "a cancelled write is cut back";
}

}  // namespace
