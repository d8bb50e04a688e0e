// StreamAdapterTest.cpp - StreamAdapter: attaching and detaching, the adapter header, permanent
// failure and the I/O buffer, through a pass-through adapter and through the three codecs.
#include <torvane/FileStream.h>
#include <torvane/MemoryStream.h>
#include <torvane/StreamAdapter.h>
#include <torvane/StreamAdapterLZSS.h>
#include <torvane/StreamAdapterLZW.h>
#include <torvane/StreamAdapterRLE.h>

#include <gtest/gtest.h>

#include "torvane/StreamTestSupport.h"

using torvane::MemoryStream;
using torvane::Stream;
using torvane::StreamAdapter;
using torvane_test::Bytes;
using torvane_test::DiagnosisCapture;

namespace {

// Passes bytes through unchanged behind a header of kind 0x7E, buffered like the codecs.
class PassAdapter : public StreamAdapter {
 public:
  ~PassAdapter() override { flush(); }
  void attach(Stream* stream, bool own) override {
    StreamAdapter::attach(stream, own);
    exchangeHeader(0x7E, "PassAdapter");
  }

 private:
  unsigned int _write(const unsigned char* buffer, unsigned int n) override {
    if (!isAvailable()) return 0;
    prepareIOBuffer();
    for (unsigned int i = 0; i < n; ++i) {
      if (_nIOEnd == kIO_SIZE) sendOutput("PassAdapter");
      _pIOBuffer[_nIOEnd++] = buffer[i];
    }
    return n;
  }
  unsigned int _read(unsigned char* buffer, unsigned int n) override {
    if (!isAvailable()) return 0;
    unsigned int done = 0;
    while (done < n && fetchInput(1) != 0) buffer[done++] = _pIOBuffer[_nIOBegin++];
    return done;
  }
  void _flush() override {
    if (_pStream != nullptr && getStreamMode() == kWRITE) {
      sendOutput("PassAdapter");
      _pStream->flush();
    }
  }
};

// Counts its destructions.
class CountedStream : public MemoryStream {
 public:
  explicit CountedStream(int* destroyed) : _pDestroyed(destroyed) {}
  ~CountedStream() override { ++*_pDestroyed; }

 private:
  int* _pDestroyed;
};

TEST(StreamAdapterTest, UnattachedAdapter) {
  PassAdapter adapter;
  EXPECT_EQ(Stream::kNO_MODE, adapter.getStreamMode());
  EXPECT_EQ(Stream::kIDLE, adapter.getStreamState());
  EXPECT_FALSE(adapter.isAvailable());
  EXPECT_TRUE(adapter.isTerminated());
  EXPECT_EQ(StreamAdapter::kADAPTER_OK, adapter.getAdapterState());
  unsigned char c = 0;
  EXPECT_EQ(0u, adapter.read(&c, 1));
  EXPECT_EQ(0u, adapter.write(&c, 1));
}

TEST(StreamAdapterTest, WritesHeaderAndTakesModeFromBelow) {
  MemoryStream sink;
  sink.initializeWriteBuffer(0);
  {
    PassAdapter adapter;
    adapter.attach(&sink, false);
    EXPECT_EQ(Stream::kWRITE, adapter.getStreamMode());
    EXPECT_EQ(Stream::kREADY, adapter.getStreamState());
    EXPECT_TRUE(adapter.isAvailable());
    EXPECT_EQ(3u, adapter.write(torvane_test::bytesOf("abc").data(), 3));
  }
  EXPECT_EQ(Bytes({'Q', 'S', 0x7E, 0, 'a', 'b', 'c'}), Bytes(sink.getWriteBuffer(), sink.getWriteBuffer() + 7));
}

// Byte 3 of the header is not looked at; bytes 0 to 2 are.
TEST(StreamAdapterTest, HeaderChecks) {
  struct Case {
    const char* name;
    Bytes input;
    bool broken;
  };
  const Case cases[] = {
      {"good", {'Q', 'S', 0x7E, 0, 'x'}, false},
      {"byte 3 ignored", {'Q', 'S', 0x7E, 0xAB, 'x'}, false},
      {"wrong magic", {'Q', 'T', 0x7E, 0, 'x'}, true},
      {"wrong kind", {'Q', 'S', 0x01, 0, 'x'}, true},
      {"three bytes", {'Q', 'S', 0x7E}, true},
      {"empty", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DiagnosisCapture capture;
    MemoryStream source;
    source.initializeReadBuffer(c.input.data(), static_cast<unsigned int>(c.input.size()));
    PassAdapter adapter;
    adapter.attach(&source, false);
    EXPECT_EQ(c.broken, adapter.getAdapterState() == StreamAdapter::kADAPTER_BROKEN);
    EXPECT_EQ(c.broken ? 1u : 0u, capture.count(kesh::kERROR));
    EXPECT_EQ(!c.broken, adapter.isAvailable());
    EXPECT_EQ(c.broken, adapter.isTerminated());
    unsigned char buffer[4] = {};
    EXPECT_EQ(c.broken ? 0u : 1u, adapter.read(buffer, 4));
  }
}

// getHeaderKind tells the kit's three kinds from the first bytes and nothing else; like a reading
// adapter it ignores byte 3 and looks at no byte after the header.
TEST(StreamAdapterTest, HeaderKindOfBytes) {
  const std::pair<Bytes, int> cases[] = {
      {{'Q', 'S', 0, 0}, StreamAdapter::kKIND_RLE},
      {{'Q', 'S', 1, 0, 0xFF}, StreamAdapter::kKIND_LZSS},
      {{'Q', 'S', 2, 0xAB}, StreamAdapter::kKIND_LZW},  // byte 3 ignored
      {{'Q', 'S', 3, 0}, -1},                           // no kind of the kit
      {{'Q', 'S', 0x7E, 0}, -1},                        // another adapter's kind
      {{'Q', 'T', 2, 0}, -1},
      {{'q', 's', 2, 0}, -1},
      {{'Q', 'S', 2}, -1},         // three bytes
      {{'T', 'R', 'V', 'X'}, -1},  // a binary object stream
      {{}, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.second, StreamAdapter::getHeaderKind(c.first.data(), c.first.size()))
        << ::testing::PrintToString(c.first);
  }
  EXPECT_EQ(-1, StreamAdapter::getHeaderKind(nullptr, 4));
}

// Attaching a stream that failed to open, or nothing, breaks the adapter.
TEST(StreamAdapterTest, NotReadyStreamBreaks) {
  DiagnosisCapture capture;
  torvane::FileStream file;
  EXPECT_FALSE(file.open("/nonexistent/dir/file", Stream::kREAD));
  MemoryStream sink;
  sink.initializeWriteBuffer(0);
  PassAdapter adapter;
  adapter.attach(&file, false);
  EXPECT_EQ(StreamAdapter::kADAPTER_BROKEN, adapter.getAdapterState());
  adapter.attach(nullptr, false);
  EXPECT_EQ(StreamAdapter::kADAPTER_BROKEN, adapter.getAdapterState());
  EXPECT_EQ(2u, capture.count(kesh::kERROR));
  // A good stream attached afterwards makes it whole again.
  adapter.attach(&sink, false);
  EXPECT_EQ(StreamAdapter::kADAPTER_OK, adapter.getAdapterState());
  EXPECT_TRUE(adapter.isAvailable());
}

TEST(StreamAdapterTest, OwnedStreamIsDestroyedOnDetachOnly) {
  int destroyed = 0;
  auto* owned = new CountedStream(&destroyed);
  owned->initializeWriteBuffer(0);
  CountedStream borrowed(&destroyed);
  borrowed.initializeWriteBuffer(0);
  {
    PassAdapter adapter;
    adapter.attach(owned, true);
    adapter.attach(&borrowed, false);  // detaches (and destroys) the owned one
    EXPECT_EQ(1, destroyed);
  }
  EXPECT_EQ(1, destroyed);
  EXPECT_EQ(4u, borrowed.getWriteSize());
}

// detach sends the bytes an adapter has finished, and drops the pending byte below.
TEST(StreamAdapterTest, DetachSendsFinishedBytes) {
  MemoryStream sink;
  sink.initializeWriteBuffer(0);
  PassAdapter adapter;
  adapter.attach(&sink, false);
  adapter.write(torvane_test::bytesOf("hello").data(), 5);
  EXPECT_EQ(4u, sink.getWriteSize());
  adapter.detach();
  EXPECT_EQ(9u, sink.getWriteSize());
  EXPECT_FALSE(adapter.isAvailable());
}

// A stream below that refuses bytes breaks the adapter, said once.
TEST(StreamAdapterTest, RefusedOutputBreaksOnce) {
  DiagnosisCapture capture;
  torvane_test::LimitedWriteStream sink(10);
  torvane_test::LimitedWriteStream tiny(3);
  PassAdapter adapter;
  adapter.attach(&sink, false);
  const Bytes data(100000, 'x');
  adapter.write(data.data(), 100000);
  adapter.write(data.data(), 100000);
  EXPECT_EQ(StreamAdapter::kADAPTER_BROKEN, adapter.getAdapterState());
  EXPECT_EQ(0u, adapter.write(data.data(), 1));
  EXPECT_EQ(1u, capture.count(kesh::kERROR));
  // A header that does not fit breaks at once.
  adapter.attach(&tiny, false);
  EXPECT_EQ(StreamAdapter::kADAPTER_BROKEN, adapter.getAdapterState());
}

// Through a stream that allows no reading ahead, the adapter asks only for what it needs.
TEST(StreamAdapterTest, ReadsExactlyWithoutReadAhead) {
  torvane_test::ExactReadStream source(Bytes({'Q', 'S', 0x7E, 0, 'a', 'b', 'c'}));
  PassAdapter adapter;
  adapter.attach(&source, false);
  EXPECT_FALSE(adapter.canReadAhead());
  unsigned char c = 0;
  EXPECT_EQ(1u, adapter.read(&c, 1));
  EXPECT_EQ(5u, source.position());
  EXPECT_EQ(4u, source.largestRead());
  EXPECT_FALSE(adapter.isTerminated());
}

// The three codecs refuse each other's headers.
template <class Adapter>
class AdapterKindTest : public ::testing::Test {};
using Codecs = ::testing::Types<torvane::StreamAdapterRLE, torvane::StreamAdapterLZSS, torvane::StreamAdapterLZW>;
TYPED_TEST_SUITE(AdapterKindTest, Codecs);

TYPED_TEST(AdapterKindTest, AcceptsOnlyItsOwnKind) {
  const Bytes empty = torvane_test::compress<TypeParam>(Bytes());
  ASSERT_EQ(4u, empty.size());
  EXPECT_EQ('Q', empty[0]);
  EXPECT_EQ('S', empty[1]);
  EXPECT_EQ(0, empty[3]);
  // What the codec writes is told as its kind.
  EXPECT_EQ(static_cast<int>(empty[2]), StreamAdapter::getHeaderKind(empty.data(), empty.size()));
  for (unsigned int kind = 0; kind < 3; ++kind) {
    DiagnosisCapture capture;
    const Bytes header = {'Q', 'S', static_cast<unsigned char>(kind), 0, 1, 2, 3};
    MemoryStream source;
    source.initializeReadBuffer(header.data(), static_cast<unsigned int>(header.size()));
    TypeParam adapter;
    adapter.attach(&source, false);
    const bool own = kind == empty[2];
    EXPECT_EQ(!own, adapter.getAdapterState() == StreamAdapter::kADAPTER_BROKEN) << kind;
    EXPECT_EQ(own ? 0u : 1u, capture.count(kesh::kERROR));
  }
}

// Every codec, on every input: every writer piece size gives the same bytes, and every reader
// piece size (through a stream that reads ahead and through one that does not) the same data.
// Beside the four kinds of data: 300 random bytes (the last 17 must not be lost), 5 bytes (less
// than the LZSS look-ahead) and 200,000 bytes of four values (the LZW dictionary starts over
// several times).
template <class Adapter>
class CodecRoundTripTest : public ::testing::Test {};
TYPED_TEST_SUITE(CodecRoundTripTest, Codecs);

TYPED_TEST(CodecRoundTripTest, RoundTripsInPieces) {
  auto inputs = torvane_test::roundTripInputs(20000);
  inputs.push_back({"300 random", torvane_test::randomBytes(300, 23)});
  inputs.push_back({"5 bytes", torvane_test::bytesOf("abcde")});
  inputs.push_back({"four values", torvane_test::randomBytes(200000, 3, 4)});
  for (const auto& input : inputs) {
    SCOPED_TRACE(input.first);
    const Bytes whole = torvane_test::compress<TypeParam>(input.second);
    for (size_t writePiece : torvane_test::pieceSizes()) {
      ASSERT_EQ(whole, torvane_test::compress<TypeParam>(input.second, writePiece)) << writePiece;
    }
    for (size_t readPiece : torvane_test::pieceSizes()) {
      ASSERT_EQ(input.second, torvane_test::decompress<TypeParam>(whole, readPiece)) << readPiece;
      ASSERT_EQ(input.second, torvane_test::decompressExact<TypeParam>(whole, readPiece)) << readPiece;
    }
    // Input taken from what the stream below shows as buffered, windows cutting codes anywhere.
    for (unsigned int window : {1u, 2u, 3u, 7u, 4096u}) {
      ASSERT_EQ(input.second, torvane_test::decompressExact<TypeParam>(whole, 1000, 1u << 24, window)) << window;
    }
  }
}

// Over a stream that does not read ahead, a decoder that has delivered all of its data has taken
// exactly the compressed bytes and not one byte of what follows (the next message on a socket),
// whether it reads or takes the bytes shown as buffered.
TYPED_TEST(CodecRoundTripTest, TakesNoByteBeyondItsData) {
  const Bytes data = torvane_test::textBytes(30000, 5);
  const Bytes whole = torvane_test::compress<TypeParam>(data);
  Bytes followed = whole;
  followed.insert(followed.end(), 64, 0xA5);
  for (unsigned int window : {0u, 1u, 5u, 100000u}) {
    torvane_test::ExactReadStream source(followed, window);
    TypeParam adapter;
    adapter.attach(&source, false);
    Bytes out(data.size());
    unsigned int got = 0;
    while (got < out.size()) {
      const unsigned int count = adapter.read(out.data() + got, static_cast<unsigned int>(out.size()) - got);
      if (count == 0) break;
      got += count;
    }
    EXPECT_EQ(data, out) << window;
    EXPECT_EQ(whole.size(), source.position()) << window;
  }
}

#if KESH_TRACKING
// Adapters release every buffer, also when their stream was detached before destruction.
TYPED_TEST(AdapterKindTest, ReleasesEverything) {
  const unsigned int before = kesh::Platform::getAllocCount();
  {
    const Bytes data = torvane_test::textBytes(10000, 1);
    const Bytes packed = torvane_test::compress<TypeParam>(data);
    EXPECT_EQ(data, torvane_test::decompress<TypeParam>(packed));
    MemoryStream sink;
    sink.initializeWriteBuffer(0);
    auto* adapter = new TypeParam;
    adapter->attach(&sink, false);
    adapter->write(data.data(), 100);
    adapter->flush();
    adapter->detach();
    delete adapter;
  }
  EXPECT_EQ(before, kesh::Platform::getAllocCount());
}
#endif

}  // namespace
