// TCPStreamBench.cpp - TCP streams over loopback against the plain sockets beneath them.
//
// (a) 64 MiB through a plain connected socket pair (sends and receives of 64 KiB), against the
//     same bytes written to a TCPStream and read from its peer in pieces of 16 bytes, 4 KiB and
//     64 KiB: the cost of the streams' buffering over the system calls.
// (b) The 20,000-object graph of the binary benchmark sent from one thread to another over a
//     TCPStreamPair (saved into the write stream, loaded from the read stream), plain and through
//     the LZW adapter, against the sum of its parts measured in one iteration: saving it to
//     memory, sending its bytes through a plain socket pair, and loading it from memory.
// Each iteration is timed as the CPU time of the whole process (both threads, user and system
// time), reported as manual time: on a shared machine the wall-clock time of a loopback transfer
// mostly measures the scheduler, while the CPU time measures the work. The wall-clock time per
// iteration is reported as the counter wall_ms.
#include <torvane/ChunkProcessorBinary.h>
#include <torvane/MemoryStream.h>
#include <torvane/ObjectDatabase.h>
#include <torvane/StreamAdapterLZW.h>
#include <torvane/TCPStream.h>

#include "BenchRatio.h"
#include "torvane/BenchGraph.h"

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace {

const size_t kBytes = 64u * 1024u * 1024u;
const size_t kRawChunk = 65536;

double wallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double processSeconds() {
  timespec now;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// Times one iteration: CPU time as the iteration's time, wall time summed for the counter.
class IterationTimer {
 public:
  IterationTimer() : _wall(wallSeconds()), _cpu(processSeconds()) {}
  void stop(benchmark::State& state, double& wallTotal) {
    state.SetIterationTime(processSeconds() - _cpu);
    wallTotal += wallSeconds() - _wall;
  }

 private:
  double _wall;
  double _cpu;
};

void reportWall(benchmark::State& state, double wallTotal) {
  if (state.iterations() > 0) state.counters["wall_ms"] = 1000.0 * wallTotal / static_cast<double>(state.iterations());
}

const std::vector<unsigned char>& payload() {
  static const std::vector<unsigned char> data = [] {
    std::vector<unsigned char> bytes(kBytes);
    std::mt19937 random(7);
    for (size_t i = 0; i < bytes.size(); i += 4) {
      const uint32_t value = random();
      std::memcpy(&bytes[i], &value, 4);
    }
    return bytes;
  }();
  return data;
}

// ---- plain sockets ------------------------------------------------------------------------------

// A connected loopback pair of plain sockets.
struct RawConnection {
  RawConnection() {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address;
    std::memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t size = sizeof(address);
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    listen(listener, 1);
    sender = socket(AF_INET, SOCK_STREAM, 0);
    connect(sender, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    receiver = accept(listener, nullptr, nullptr);
    close(listener);
  }
  ~RawConnection() {
    close(sender);
    close(receiver);
  }
  // Sends `size` bytes from one thread and receives them on this one.
  bool transfer(const unsigned char* data, size_t size, unsigned char* sink) {
    std::thread writer([&] {
      for (size_t done = 0; done < size;) {
        const ssize_t count = send(sender, data + done, std::min(kRawChunk, size - done), MSG_NOSIGNAL);
        if (count <= 0) return;
        done += static_cast<size_t>(count);
      }
    });
    size_t got = 0;
    while (got < size) {
      const ssize_t count = recv(receiver, sink + got, std::min(kRawChunk, size - got), 0);
      if (count <= 0) break;
      got += static_cast<size_t>(count);
    }
    writer.join();
    return got == size;
  }
  int sender = -1;
  int receiver = -1;
};

// ---- TCP stream pairs ---------------------------------------------------------------------------

struct PairConnection {
  PairConnection() {
    server.listenOn(0);
    const int port = server.getListeningPort();
    std::thread accepting([&] { server.acceptConnection(); });
    client.initializeAsClient("127.0.0.1", port);
    accepting.join();
  }
  ~PairConnection() {
    std::thread closer([&] { server.terminate(); });
    client.terminate();
    closer.join();
  }
  bool ready() const { return server.getReadStream() != nullptr && client.getWriteStream() != nullptr; }
  torvane::TCPStreamPair server, client;
};

// A thread with a 1 GiB stack (the graph's writer recurses along its links), started at once.
class BigStackThread {
 public:
  explicit BigStackThread(std::function<void()> body) : _body(std::move(body)) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 1024u * 1024u * 1024u);
    pthread_create(&_thread, &attr, &BigStackThread::run, this);
    pthread_attr_destroy(&attr);
  }
  void join() { pthread_join(_thread, nullptr); }

 private:
  static void* run(void* self) {
    static_cast<BigStackThread*>(self)->_body();
    return nullptr;
  }
  std::function<void()> _body;
  pthread_t _thread;
};

// ---- (a) bytes ------------------------------------------------------------------------------------

void BM_RawLoopback(benchmark::State& state) {
  const std::vector<unsigned char>& data = payload();
  std::vector<unsigned char> sink(data.size());
  RawConnection connection;
  double wall = 0;
  for (auto _ : state) {
    IterationTimer timer;
    if (!connection.transfer(data.data(), data.size(), sink.data())) {
      state.SkipWithError("transfer failed");
      break;
    }
    timer.stop(state, wall);
  }
  reportWall(state, wall);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void BM_TCPStreamBytes(benchmark::State& state) {
  const std::vector<unsigned char>& data = payload();
  const size_t piece = static_cast<size_t>(state.range(0));
  std::vector<unsigned char> sink(data.size());
  PairConnection connection;
  if (!connection.ready()) {
    state.SkipWithError("set-up failed");
    return;
  }
  torvane::TCPStream* out = connection.client.getWriteStream();
  torvane::TCPStream* in = connection.server.getReadStream();
  double wall = 0;
  for (auto _ : state) {
    IterationTimer timer;
    std::thread writer([&] {
      for (size_t done = 0; done < data.size(); done += piece)
        out->write(data.data() + done, static_cast<unsigned int>(std::min(piece, data.size() - done)));
      out->flush();
    });
    size_t got = 0;
    while (got < data.size()) {
      const unsigned int want = static_cast<unsigned int>(std::min(piece, data.size() - got));
      if (in->read(sink.data() + got, want) != want) break;
      got += want;
    }
    writer.join();
    timer.stop(state, wall);
    if (got != data.size()) {
      state.SkipWithError("transfer failed");
      break;
    }
  }
  reportWall(state, wall);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

// ---- (b) the graph ------------------------------------------------------------------------------

bool saveTo(torvane::Stream* stream, Node* pRoot, bool lzw) {
  torvane::ObjectDatabase db;
  db.addObjectRecursive(pRoot);
  torvane::ChunkProcessorBinary processor;
  bool ok;
  if (lzw) {
    torvane::StreamAdapterLZW adapter;
    adapter.attach(stream, false);
    ok = processor.write(&adapter, &db);
    adapter.flush();
    adapter.detach();
  } else {
    ok = processor.write(stream, &db);
  }
  stream->flush();
  return ok;
}

torvane::ObjectDatabase* loadFrom(torvane::Stream* stream, bool lzw) {
  torvane::ChunkProcessorBinary processor;
  if (!lzw) return processor.parse(stream);
  torvane::StreamAdapterLZW adapter;
  adapter.attach(stream, false);
  torvane::ObjectDatabase* pDb = processor.parse(&adapter);
  adapter.detach();
  return pDb;
}

void BM_GraphOverTCP(benchmark::State& state) {
  const bool lzw = state.range(0) != 0;
  Node* pRoot = theGraph();
  PairConnection connection;
  if (!connection.ready()) {
    state.SkipWithError("set-up failed");
    return;
  }
  double wall = 0;
  runOnBigStack([&] {
    for (auto _ : state) {
      IterationTimer timer;
      bool sent = false;
      BigStackThread sender([&] { sent = saveTo(connection.client.getWriteStream(), pRoot, lzw); });
      torvane::ObjectDatabase* pDb = loadFrom(connection.server.getReadStream(), lzw);
      sender.join();
      timer.stop(state, wall);
      if (!releaseLoaded(pDb) || !sent) {
        state.SkipWithError("graph transfer failed");
        break;
      }
    }
  });
  reportWall(state, wall);
}

// Save to memory + plain transfer of the bytes + load from memory, in one iteration.
void BM_GraphReference(benchmark::State& state) {
  const bool lzw = state.range(0) != 0;
  Node* pRoot = theGraph();
  RawConnection connection;
  size_t bytes = 0;
  double wall = 0;
  runOnBigStack([&] {
    std::vector<unsigned char> received;
    for (auto _ : state) {
      IterationTimer timer;
      torvane::MemoryStream saved;
      saved.initializeWriteBuffer(0);
      const bool ok = saveTo(&saved, pRoot, lzw);
      bytes = saved.getWriteSize();
      received.resize(bytes);
      const bool moved = connection.transfer(saved.getWriteBuffer(), bytes, received.data());
      torvane::MemoryStream source;
      source.initializeReadBuffer(received.data(), static_cast<unsigned int>(bytes));
      torvane::ObjectDatabase* pDb = loadFrom(&source, lzw);
      timer.stop(state, wall);
      if (!releaseLoaded(pDb) || !ok || !moved) {
        state.SkipWithError("reference failed");
        break;
      }
    }
  });
  reportWall(state, wall);
  state.counters["bytes"] = static_cast<double>(bytes);
}

}  // namespace

BENCHMARK(BM_RawLoopback)->Unit(benchmark::kMillisecond)->UseManualTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_TCPStreamBytes)
    ->Arg(16)
    ->Arg(4096)
    ->Arg(65536)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
KESH_BENCH_RATIO("BM_TCPStreamBytes/16/repeats:5/manual_time", "BM_RawLoopback/repeats:5/manual_time");
KESH_BENCH_RATIO("BM_TCPStreamBytes/4096/repeats:5/manual_time", "BM_RawLoopback/repeats:5/manual_time");
KESH_BENCH_RATIO("BM_TCPStreamBytes/65536/repeats:5/manual_time", "BM_RawLoopback/repeats:5/manual_time");

BENCHMARK(BM_GraphOverTCP)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_GraphReference)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Repetitions(5)->ReportAggregatesOnly(true);
KESH_BENCH_RATIO_FAMILY(BM_GraphOverTCP, BM_GraphReference);

int main(int argc, char** argv) {
  // The graph benchmarks free a whole graph between iterations: keep that memory in the C library
  // instead of returning it to the system and faulting it in again.
  mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
  mallopt(M_MMAP_THRESHOLD, 64 * 1024 * 1024);
  kesh::Platform::setDebugLevel(0);
  return ::benchratio::runAndPrintRatios(argc, argv);
}
