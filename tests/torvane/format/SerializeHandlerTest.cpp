// SerializeHandlerTest.cpp - the built-in handlers: the processor and byte order of each, its
// stream chain over a caller's base stream (which a compressing chain owns) and over a file, and
// the tracker labels of what it allocates, the same for every class although they share one
// implementation.
#include <torvane/ChunkProcessorBinary.h>
#include <torvane/MemoryStream.h>
#include <torvane/SerializeHandlerBinary.h>
#include <torvane/SerializeHandlerBinaryBE.h>
#include <torvane/SerializeHandlerBinaryLE.h>
#include <torvane/SerializeHandlerBinaryLZSS.h>
#include <torvane/SerializeHandlerBinaryLZW.h>
#include <torvane/StreamAdapter.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "torvane/SystemTestSupport.h"

namespace {

using torvane::ChunkProcessorBinary;
using torvane::SerializeHandler;
using torvane::Stream;
using torvane::StreamAdapter;

// Counts its destructions.
class CountedStream : public torvane::MemoryStream {
 public:
  explicit CountedStream(int* destroyed) : _pDestroyed(destroyed) {}
  ~CountedStream() override { ++*_pDestroyed; }

 private:
  int* _pDestroyed;
};

// The tracker labels of the blocks alive now, by address.
std::vector<std::pair<const void*, std::string>> g_blocks;
void collectBlock(const kesh::Platform::DebugMemTag& tag) {
  g_blocks.emplace_back(tag.address, tag.comment != nullptr ? tag.comment : "");
}
std::vector<std::pair<const void*, std::string>> liveBlocks() {
  g_blocks.clear();
  kesh::Platform::dumpTrackerCb(collectBlock);
  return g_blocks;
}
std::string labelOf(const void* address) {
  for (const auto& block : liveBlocks()) {
    if (block.first == address) return block.second;
  }
  return "(not tracked)";
}
bool hasLabel(const std::string& label) {
  for (const auto& block : liveBlocks()) {
    if (block.second == label) return true;
  }
  return false;
}

struct Case {
  std::unique_ptr<SerializeHandler> handler;
  ChunkProcessorBinary::ENDIAN endian;
  int kind;  // the adapter's, -1 for an uncompressed chain
  const char* processorLabel;
  const char* owner;  // the class that labels the stream chain's blocks
};

class SerializeHandlerTest : public torvane_test::SystemTest {
 protected:
  void SetUp() override {
    SystemTest::SetUp();
    torvane::System::initializeSystem();
    _cases.push_back({std::make_unique<torvane::SerializeHandlerBinary>(),
                      ChunkProcessorBinary::kENDIAN_NATIVE, -1,
                      "(ChunkProcessorBinary by SerializeHandlerBinary)", "SerializeHandlerRaw"});
    _cases.push_back({std::make_unique<torvane::SerializeHandlerBinaryLE>(),
                      ChunkProcessorBinary::kENDIAN_LITTLE, -1,
                      "(ChunkProcessorBinaryLE by SerializeHandlerBinaryLE)",
                      "SerializeHandlerRaw"});
    _cases.push_back(
        {std::make_unique<torvane::SerializeHandlerBinaryBE>(), ChunkProcessorBinary::kENDIAN_BIG,
         -1, "(ChunkProcessorBinaryBE by SerializeHandlerBinaryBE)", "SerializeHandlerRaw"});
    _cases.push_back({std::make_unique<torvane::SerializeHandlerBinaryLZSS>(),
                      ChunkProcessorBinary::kENDIAN_NATIVE, StreamAdapter::kKIND_LZSS,
                      "(ChunkProcessorBinary by SerializeHandlerBinaryLZSS)",
                      "SerializeHandlerRawLZSS"});
    _cases.push_back({std::make_unique<torvane::SerializeHandlerBinaryLZW>(),
                      ChunkProcessorBinary::kENDIAN_NATIVE, StreamAdapter::kKIND_LZW,
                      "(ChunkProcessorBinary by SerializeHandlerBinaryLZW)",
                      "SerializeHandlerRawLZW"});
  }
  void TearDown() override {
    _cases.clear();
    SystemTest::TearDown();
  }

  std::vector<Case> _cases;
};

TEST_F(SerializeHandlerTest, ProcessorOfEachByteOrder) {
  for (const Case& c : _cases) {
    SCOPED_TRACE(c.processorLabel);
    std::unique_ptr<torvane::ChunkProcessor> processor(c.handler->createChunkProcessor());
    const auto* pBinary = dynamic_cast<const ChunkProcessorBinary*>(processor.get());
    ASSERT_NE(pBinary, nullptr);
    EXPECT_EQ(c.endian, pBinary->getEndian());
#if KESH_TRACKING
    EXPECT_EQ(c.processorLabel, labelOf(processor.get()));
#endif
  }
}

// With a base stream: an uncompressed chain is the base itself; a compressed one an adapter that
// has written its header to the base and destroys the base with itself.
TEST_F(SerializeHandlerTest, ChainOverABaseStream) {
  for (const Case& c : _cases) {
    SCOPED_TRACE(c.owner);
    int destroyed = 0;
    auto* base = new CountedStream(&destroyed);
    base->initializeWriteBuffer(0);
    Stream* chain = c.handler->createStream("ignored.tvo", true, base);
    if (c.kind < 0) {
      EXPECT_EQ(chain, base);
      delete base;
      continue;
    }
    ASSERT_NE(chain, nullptr);
    EXPECT_NE(chain, base);
    EXPECT_EQ(c.kind, StreamAdapter::getHeaderKind(base->getWriteBuffer(), base->getWriteSize()));
#if KESH_TRACKING
    const std::string adapterName =
        c.kind == StreamAdapter::kKIND_LZSS ? "StreamAdapterLZSS" : "StreamAdapterLZW";
    EXPECT_EQ("(" + adapterName + " by " + c.owner + ")", labelOf(chain));
#endif
    EXPECT_EQ(0, destroyed);
    delete chain;
    EXPECT_EQ(1, destroyed);
  }
}

// Without a base stream the handler opens the file; a file that cannot be opened gives no chain
// and leaves nothing allocated.
TEST_F(SerializeHandlerTest, ChainOverAFile) {
  for (const Case& c : _cases) {
    SCOPED_TRACE(c.owner);
    const std::string name = file("scene.tvo");
    Stream* chain = c.handler->createStream(name.c_str(), true, nullptr);
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(Stream::kWRITE, chain->getStreamMode());
#if KESH_TRACKING
    EXPECT_TRUE(hasLabel(std::string("(FileStream by ") + c.owner + ")"));
#endif
    delete chain;
    const unsigned int blocks = kesh::Platform::getAllocCount();
    EXPECT_EQ(nullptr, c.handler->createStream((name + "/missing/x.tvo").c_str(), false, nullptr));
    EXPECT_EQ(blocks, kesh::Platform::getAllocCount());
  }
}

}  // namespace
