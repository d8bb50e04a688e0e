// BinaryStreamBench.cpp - saving and loading the graph of BenchGraph.h at 20,000 and at 1,000,000
// objects as a binary object stream in memory, against a hand-written dump of the same data
// without schema (the floor), cereal's binary archive and Boost.Serialization's binary archive on
// the same graph, with the peak memory and the heap blocks each of them takes.
//
// Sizes. Both graphs have the same shape (BenchGraph.h: one long cycle of `next` links and the
// shared link targets). At 1,000,000 objects the writer chooses the wide form by itself (the
// original form holds at most 22,767 objects). The small graph runs 9 repetitions of at least
// 0.2 s each, the large one 5 repetitions of one iteration each, so that the whole run stays
// within about three minutes on a shared 2-core machine. The graphs and streams a run starts from
// are made once per contender and size and kept (not timed).
//
// Stack. cereal and Boost recurse along the chain of `next` links, one level of several frames per
// object. The graph is not cut into blocks: every contender runs on a thread whose stack is large
// enough for the whole chain. Before the timed runs the benchmark measures the stack that cereal
// and Boost touch on 20,000 objects and reserves 1.5 times what that makes for 1,000,000 objects,
// at least 1 GiB (address space only: a page counts as memory once it is touched), and says so in
// the "stack note" line. The timed runs reuse one such stack, so that its pages stay resident
// between runs as a long-lived thread's would; each memory measurement starts on a fresh one, so
// the stack a contender's recursion touches is part of its peak.
//
// Time. Save includes collecting the graph and releasing what the save built; load ends when the
// graph is in memory (releasing it is not timed). The time of an iteration is the CPU time of the
// benchmark thread (user and system), which other processes on a shared machine inflate less than
// the wall-clock time, but still do (through the caches and the memory bandwidth they share): the
// repetitions of all contenders and sizes therefore run interleaved in random order. Each run
// reports the stream size in the counter "bytes" and the page faults an iteration took in
// "faults". The timed runs keep the memory the C library got from the system (one arena, no
// mapped blocks, no trimming below 1 GiB), so that an iteration does not fault in the pages the
// previous one gave back, the large graph's streams included.
//
// Memory. Before the timed runs, one child process per contender, operation and size runs the
// operation once, untimed, with the C library's default thresholds for mapping and trimming: it
// returns freed memory to the system (malloc_trim), resets the resident high-water mark (writing
// 5 to /proc/self/clear_refs) and reads VmHWM afterwards. The save's peak counts from before the
// graph is built: the graph in the contender's own nodes, what the save allocates and the stream
// it returns. The load's peak is the stream it reads plus everything the load allocates, the
// graph built included. The child also counts the heap blocks the operation allocates (this
// program's malloc, calloc and realloc count them and leave the work to the C library's
// allocator).
//
// The main prints the ratios, one table of all contenders and sizes, the heap blocks, and the
// targets of the binary stream with whether this run met each (printed only, never asserted:
// timings on a shared machine do not make a test). A --benchmark_filter also selects which memory
// measurements at 1,000,000 objects run.
#include <torvane/ChunkProcessorBinary.h>

#include "BenchRatio.h"
#include "torvane/BenchReference.h"

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#if KESH_HAVE_CEREAL
#include <cereal/archives/binary.hpp>
#endif
#if KESH_HAVE_BOOST
#include <boost/archive/binary_iarchive.hpp>
#include <boost/archive/binary_oarchive.hpp>
#endif

// ---- counting heap blocks -----------------------------------------------------------------------

// While g_bCounting is set, this program's malloc, calloc and realloc count the blocks they hand
// out (a realloc of a null pointer is a new block; of an existing one, a reallocation); all of
// them leave the work to the C library's allocator, whose free stays as it is. Not under
// AddressSanitizer, which replaces the allocator itself.
namespace {
std::atomic<bool> g_bCounting{false};
std::atomic<long> g_nBlocks{0};
std::atomic<long> g_nReallocs{0};
}  // namespace

#if !defined(__SANITIZE_ADDRESS__)
#define KESH_BENCH_COUNTS_BLOCKS 1
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);

void* malloc(size_t size) noexcept {
  if (g_bCounting.load(std::memory_order_relaxed)) g_nBlocks.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) noexcept {
  if (g_bCounting.load(std::memory_order_relaxed)) g_nBlocks.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(count, size);
}
void* realloc(void* p, size_t size) noexcept {
  if (g_bCounting.load(std::memory_order_relaxed)) {
    (p == nullptr ? g_nBlocks : g_nReallocs).fetch_add(1, std::memory_order_relaxed);
  }
  return __libc_realloc(p, size);
}
}
#else
#define KESH_BENCH_COUNTS_BLOCKS 0
#endif

namespace {

// The two sizes of the graph and the repetitions of each.
const int kSmall = kObjects;  // 20,000
const int kLarge = 1000000;
const int kSmallRepetitions = 9;
const double kSmallMinSeconds = 0.2;  // per repetition, in CPU time of the benchmark thread
const int kLargeRepetitions = 5;

int sizeOf(const benchmark::State& state) { return static_cast<int>(state.range(0)); }

// Made once per size and kept: the graphs and streams the timed runs start from.
template <class T, class Make>
const T& perSize(std::map<int, T>& cache, int n, Make make) {
  auto it = cache.find(n);
  if (it == cache.end()) it = cache.emplace(n, make()).first;
  return it->second;
}

// ---- the kit ------------------------------------------------------------------------------------

std::vector<unsigned char> saveTorvane(Node* pRoot) {
  torvane::ChunkProcessorBinary writer;
  writer.setEndian(torvane::ChunkProcessorBinary::kENDIAN_LITTLE);
  return saveGraph(pRoot, writer);
}

void BM_TorvaneSave(benchmark::State& state) {
  benchTorvaneSave<torvane::ChunkProcessorBinary>(state, sizeOf(state));
}

void BM_TorvaneLoad(benchmark::State& state) {
  static std::map<int, std::vector<unsigned char>> streams;
  const int n = sizeOf(state);
  const auto& bytes = perSize(streams, n, [&] { return saveTorvane(theGraph(n)); });
  benchTorvaneLoad<torvane::ChunkProcessorBinary>(
      state, bytes, [](torvane::ChunkProcessorBinary&) {}, n);
  state.counters["bytes"] = static_cast<double>(bytes.size());
}

// ---- a hand-written dump of the same data, without schema ---------------------------------------

template <class T>
void put(std::vector<unsigned char>& out, const T& value) {
  const size_t at = out.size();
  out.resize(at + sizeof(T));
  std::memcpy(out.data() + at, &value, sizeof(T));
}
template <class T>
T get(const unsigned char*& p) {
  T value;
  std::memcpy(&value, p, sizeof(T));
  p += sizeof(T);
  return value;
}

// Ids are positions in the node vector (the graph is numbered by the caller). The buffer is
// reserved for 128 bytes per node, more than this graph's nodes take (at most 79): the pages it
// does not reach are never touched, and it grows like any vector for larger nodes.
std::vector<unsigned char> dumpPlain(const std::vector<std::unique_ptr<PlainNode>>& nodes) {
  std::vector<unsigned char> out;
  out.reserve(sizeof(int) + 128 * nodes.size());
  put<int>(out, static_cast<int>(nodes.size()));
  for (const auto& p : nodes) {
    put(out, p->id);
    put(out, p->weight);
    put(out, static_cast<unsigned char>(p->flag));
    put(out, static_cast<unsigned short>(p->name.size()));
    out.insert(out.end(), p->name.begin(), p->name.end());
    put(out, static_cast<int>(p->values.size()));
    for (int v : p->values) put(out, v);
    put(out, p->next->id);
    put(out, static_cast<int>(p->links.size()));
    for (const PlainNode* q : p->links) put(out, q->id);
  }
  return out;
}

std::vector<std::unique_ptr<PlainNode>> undumpPlain(const std::vector<unsigned char>& in) {
  const unsigned char* p = in.data();
  const int n = get<int>(p);
  std::vector<std::unique_ptr<PlainNode>> nodes(static_cast<size_t>(n));
  for (auto& node : nodes) node.reset(new PlainNode());
  for (auto& node : nodes) {
    node->id = get<int>(p);
    node->weight = get<float>(p);
    node->flag = get<unsigned char>(p) != 0;
    const unsigned short length = get<unsigned short>(p);
    node->name.assign(reinterpret_cast<const char*>(p), length);
    p += length;
    node->values.resize(static_cast<size_t>(get<int>(p)));
    for (int& v : node->values) v = get<int>(p);
    node->next = nodes[static_cast<size_t>(get<int>(p))].get();
    node->links.resize(static_cast<size_t>(get<int>(p)));
    for (PlainNode*& q : node->links) q = nodes[static_cast<size_t>(get<int>(p))].get();
  }
  return nodes;
}

const std::vector<std::unique_ptr<PlainNode>>& plainNodes(int n) {
  static std::map<int, std::vector<std::unique_ptr<PlainNode>>> graphs;
  return perSize(graphs, n, [&] { return buildNodes<PlainNode>(n); });
}

void BM_HandWrittenSave(benchmark::State& state) {
  const auto& nodes = plainNodes(sizeOf(state));
  timeSaves(state, [&] { return dumpPlain(nodes); });
}

void BM_HandWrittenLoad(benchmark::State& state) {
  static std::map<int, std::vector<unsigned char>> streams;
  const int n = sizeOf(state);
  const auto& bytes = perSize(streams, n, [&] { return dumpPlain(plainNodes(n)); });
  runOnBigStack([&] {
    for (auto _ : state) {
      std::vector<std::unique_ptr<PlainNode>> nodes;
      timed(state, [&] { nodes = undumpPlain(bytes); });
      nodes.clear();
    }
  });
  state.counters["bytes"] = static_cast<double>(bytes.size());
}

// ---- cereal -----------------------------------------------------------------------------------

#if KESH_HAVE_CEREAL
std::string saveCerealBinary(const std::shared_ptr<CerealNode>& root) {
  return saveCereal<cereal::BinaryOutputArchive>(root);
}

const std::shared_ptr<CerealNode>& cerealGraph(int n) {
  static std::map<int, std::shared_ptr<CerealNode>> graphs;
  return perSize(graphs, n, [&] { return buildCereal(n); });
}

void BM_CerealSave(benchmark::State& state) {
  const auto& root = cerealGraph(sizeOf(state));
  timeSaves(state, [&] { return saveCerealBinary(root); });
}

void BM_CerealLoad(benchmark::State& state) {
  static std::map<int, std::string> texts;
  const int n = sizeOf(state);
  const std::string& text = perSize(texts, n, [&] {
    std::string saved;
    runOnBigStack([&] { saved = saveCerealBinary(cerealGraph(n)); });
    return saved;
  });
  timeLoads<std::shared_ptr<CerealNode>>(state, text, loadCereal<cereal::BinaryInputArchive>,
                                         releaseCereal);
}
#endif

// ---- Boost.Serialization ----------------------------------------------------------------------

#if KESH_HAVE_BOOST
template <class Archive>
void BoostNode::serialize(Archive& archive, unsigned int) {
  archive& id& weight& flag& name& values& next& links;
}

const std::vector<std::unique_ptr<BoostNode>>& boostNodes(int n) {
  static std::map<int, std::vector<std::unique_ptr<BoostNode>>> graphs;
  return perSize(graphs, n, [&] { return buildNodes<BoostNode>(n); });
}

void BM_BoostSave(benchmark::State& state) {
  const auto& nodes = boostNodes(sizeOf(state));
  timeSaves(state, [&] { return saveBoost<boost::archive::binary_oarchive>(nodes[0].get()); });
}

void BM_BoostLoad(benchmark::State& state) {
  static std::map<int, std::string> texts;
  const int n = sizeOf(state);
  const std::string& text = perSize(texts, n, [&] {
    std::string saved;
    runOnBigStack([&] { saved = saveBoost<boost::archive::binary_oarchive>(boostNodes(n)[0].get()); });
    return saved;
  });
  timeLoads<BoostNode*>(state, text, loadBoost<boost::archive::binary_iarchive>, releaseBoost);
}
#endif

// ---- the contenders -----------------------------------------------------------------------------

enum Contender { kTorvane, kFloor, kCereal, kBoost, kContenders };

struct ContenderInfo {
  const char* label;     // in the printed tables
  const char* function;  // the benchmark's name without "Save" or "Load"
  bool bAvailable;
  void (*save)(benchmark::State&);
  void (*load)(benchmark::State&);
};

const ContenderInfo kContenderInfo[kContenders] = {
    {"torvane", "BM_Torvane", true, BM_TorvaneSave, BM_TorvaneLoad},
    {"floor", "BM_HandWritten", true, BM_HandWrittenSave, BM_HandWrittenLoad},
#if KESH_HAVE_CEREAL
    {"cereal", "BM_Cereal", true, BM_CerealSave, BM_CerealLoad},
#else
    {"cereal", "BM_Cereal", false, nullptr, nullptr},
#endif
#if KESH_HAVE_BOOST
    {"Boost", "BM_Boost", true, BM_BoostSave, BM_BoostLoad},
#else
    {"Boost", "BM_Boost", false, nullptr, nullptr},
#endif
};

// The name of a timed run up to its size, e.g. "BM_TorvaneLoad/1000000/".
std::string runPrefix(Contender c, bool bLoad, int n) {
  return std::string(kContenderInfo[c].function) + (bLoad ? "Load/" : "Save/") + std::to_string(n) + "/";
}

// ---- peak memory, one child process per measurement ---------------------------------------------

// A field of /proc/self/status ("VmRSS", "VmHWM") in bytes, or -1.
long statusBytes(const char* field) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  const size_t length = std::strlen(field);
  char line[256];
  long value = -1;
  while (std::fgets(line, sizeof(line), f) != nullptr) {
    if (std::strncmp(line, field, length) == 0 && line[length] == ':') {
      value = std::strtol(line + length + 1, nullptr, 10) * 1024;
      break;
    }
  }
  std::fclose(f);
  return value;
}

// Sets the resident high-water mark of this process to its resident memory now.
bool resetPeak() {
  FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (f == nullptr) return false;
  const bool written = std::fputs("5", f) >= 0;
  return std::fclose(f) == 0 && written;
}

// What one operation of one contender took, passed from the child as plain bytes.
struct MemoryFigures {
  bool bMeasured = false;    // the operation ran to the end and its result was checked
  double peakBytes = 0;      // peak resident memory above the start (see the file comment)
  double graphBytes = 0;     // save: resident memory of the graph before the save
  double streamBytes = 0;    // the stream saved or read
  double stackBytes = 0;     // the stack pages the operation touched
  long blocks = 0;           // heap blocks allocated by the operation
  long reallocs = 0;         // reallocations of existing blocks by the operation
};

// Measures one run of `operation` (bool(), true when its result is right) on a fresh stack of
// `stackBytes`, after `prepare` (the save's graph) has made what it needs; both count in the
// peak, the blocks are the operation's alone.
template <class Prepare, class Operation>
MemoryFigures measure(size_t stackBytes, Prepare prepare, Operation operation) {
  MemoryFigures figures;
  malloc_trim(0);
  if (!resetPeak()) return figures;
  const long start = statusBytes("VmRSS");
  prepare();
  figures.graphBytes = static_cast<double>(statusBytes("VmRSS") - start);
  StackRegion stack(stackBytes);
  stack.run([&] {
    g_nBlocks = 0;
    g_nReallocs = 0;
    g_bCounting = true;
    figures.bMeasured = operation();
    g_bCounting = false;
    figures.blocks = g_nBlocks;
    figures.reallocs = g_nReallocs;
  });
  figures.peakBytes = static_cast<double>(statusBytes("VmHWM") - start);
  figures.stackBytes = static_cast<double>(stack.residentBytes());
  return figures;
}

// Runs `save` on a fresh stack of `stackBytes` that is gone again afterwards (making the stream
// a load measurement starts from).
template <class Save>
void onFreshStack(size_t stackBytes, Save save) {
  StackRegion stack(stackBytes);
  stack.run(save);
}

// One measurement, run in the child; the objects are never released (the child exits).
MemoryFigures measureContender(Contender c, bool bLoad, int n, size_t stackBytes) {
  MemoryFigures figures;
  auto nothing = [] {};
  switch (c) {
    case kTorvane: {
      if (!bLoad) {
        Node* pRoot = nullptr;
        size_t bytes = 0;
        figures = measure(stackBytes, [&] { pRoot = buildGraph(n); }, [&] {
          torvane::ObjectDatabase db;
          db.addObjectRecursive(pRoot);
          torvane::MemoryStream stream;
          stream.initializeWriteBuffer(0);
          torvane::ChunkProcessorBinary processor;
          const bool written = processor.write(&stream, &db);
          bytes = stream.getWriteSize();
          return written;
        });
        figures.streamBytes = static_cast<double>(bytes);
      } else {
        Node* pRoot = buildGraph(n);
        const std::vector<unsigned char> bytes = saveTorvane(pRoot);
        releaseGraph(pRoot);
        pRoot->unlink();
        figures = measure(stackBytes, nothing, [&] {
          torvane::MemoryStream stream;
          stream.initializeReadBuffer(bytes.data(), static_cast<unsigned int>(bytes.size()));
          torvane::ChunkProcessorBinary processor;
          torvane::ObjectDatabase* pDb = processor.parse(&stream);
          return pDb != nullptr && pDb->getNumObjects() == n;
        });
        figures.streamBytes = static_cast<double>(bytes.size());
      }
      break;
    }
    case kFloor: {
      if (!bLoad) {
        std::vector<std::unique_ptr<PlainNode>> nodes;
        std::vector<unsigned char> bytes;
        figures = measure(stackBytes, [&] { nodes = buildNodes<PlainNode>(n); }, [&] {
          bytes = dumpPlain(nodes);
          return !bytes.empty();
        });
        figures.streamBytes = static_cast<double>(bytes.size());
      } else {
        const std::vector<unsigned char> bytes = dumpPlain(buildNodes<PlainNode>(n));
        std::vector<std::unique_ptr<PlainNode>> nodes;
        figures = measure(stackBytes, nothing, [&] {
          nodes = undumpPlain(bytes);
          return static_cast<int>(nodes.size()) == n;
        });
        figures.streamBytes = static_cast<double>(bytes.size());
      }
      break;
    }
#if KESH_HAVE_CEREAL
    case kCereal: {
      std::string text;
      if (!bLoad) {
        std::shared_ptr<CerealNode> root;
        figures = measure(stackBytes, [&] { root = buildCereal(n); }, [&] {
          text = saveCerealBinary(root);
          return !text.empty();
        });
      } else {
        std::shared_ptr<CerealNode> source = buildCereal(n);
        onFreshStack(stackBytes, [&] { text = saveCerealBinary(source); });
        releaseCereal(source);
        std::shared_ptr<CerealNode> root;
        figures = measure(stackBytes, nothing, [&] {
          std::istringstream in(text);
          loadCereal<cereal::BinaryInputArchive>(in, root);
          return root != nullptr;
        });
      }
      figures.streamBytes = static_cast<double>(text.size());
      break;
    }
#endif
#if KESH_HAVE_BOOST
    case kBoost: {
      std::string text;
      if (!bLoad) {
        std::vector<std::unique_ptr<BoostNode>> nodes;
        figures = measure(stackBytes, [&] { nodes = buildNodes<BoostNode>(n); }, [&] {
          text = saveBoost<boost::archive::binary_oarchive>(nodes[0].get());
          return !text.empty();
        });
      } else {
        std::vector<std::unique_ptr<BoostNode>> nodes = buildNodes<BoostNode>(n);
        onFreshStack(stackBytes,
                     [&] { text = saveBoost<boost::archive::binary_oarchive>(nodes[0].get()); });
        nodes.clear();
        BoostNode* pRoot = nullptr;
        figures = measure(stackBytes, nothing, [&] {
          std::istringstream in(text);
          loadBoost<boost::archive::binary_iarchive>(in, pRoot);
          return pRoot != nullptr;
        });
      }
      figures.streamBytes = static_cast<double>(text.size());
      break;
    }
#endif
    default:
      break;
  }
  // The load's peak holds the stream it reads, which was resident before it started.
  if (bLoad) figures.peakBytes += figures.streamBytes;
  return figures;
}

// The C library's allocator settings by default (a trim threshold and a mapping threshold of
// 128 KiB, up to 65,536 mapped blocks).
const int kDefaultTrimThreshold = 128 * 1024;
const int kDefaultMmapThreshold = 128 * 1024;
const int kDefaultMmapMax = 65536;

// Runs measureContender in a child process with the C library's default allocator settings; `signal` receives the signal that ended the child
// (0 when it exited).
MemoryFigures measureInChild(Contender c, bool bLoad, int n, size_t stackBytes, int& signal) {
  MemoryFigures figures;
  signal = 0;
  std::fflush(stdout);
  std::fflush(stderr);
  int fds[2];
  if (pipe(fds) != 0) return figures;
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return figures;
  }
  if (pid == 0) {
    close(fds[0]);
    mallopt(M_TRIM_THRESHOLD, kDefaultTrimThreshold);
    mallopt(M_MMAP_THRESHOLD, kDefaultMmapThreshold);
    mallopt(M_MMAP_MAX, kDefaultMmapMax);
    const MemoryFigures measured = measureContender(c, bLoad, n, stackBytes);
    const ssize_t written = write(fds[1], &measured, sizeof(measured));
    _exit(written == static_cast<ssize_t>(sizeof(measured)) ? 0 : 1);
  }
  close(fds[1]);
  size_t got = 0;
  while (got < sizeof(figures)) {
    const ssize_t r = read(fds[0], reinterpret_cast<char*>(&figures) + got, sizeof(figures) - got);
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) signal = WTERMSIG(status);
  if (got != sizeof(figures)) figures = MemoryFigures();
  return figures;
}

// Whether the command line's --benchmark_filter (a regular expression, "-" in front for the
// runs it does not match) selects the run named `name`.
bool selected(const std::string& filter, const std::string& name) {
  if (filter.empty() || filter == "." || filter == "all") return true;
  const bool bNegative = filter[0] == '-';
  try {
    const std::regex pattern(bNegative ? filter.substr(1) : filter, std::regex::extended);
    return std::regex_search(name, pattern) != bNegative;
  } catch (const std::regex_error&) {
    return true;
  }
}

// The memory figures by contender, operation (0 save, 1 load) and size.
using MemoryTable = std::map<int, MemoryFigures[kContenders][2]>;

const size_t kGiB = 1024u * 1024u * 1024u;
const size_t kMiB = 1024u * 1024u;

// The measurements of every available contender at n objects that the filter selects, on stacks
// of `stackBytes` (doubled and tried again when a child dies of its stack, up to 16 GiB).
void measureSize(MemoryTable& table, int n, size_t& stackBytes, const std::string& filter) {
  for (int c = 0; c < kContenders; ++c) {
    if (!kContenderInfo[c].bAvailable) continue;
    for (int op = 0; op < 2; ++op) {
      if (n != kSmall && !selected(filter, runPrefix(Contender(c), op == 1, n))) continue;
      int signal = 0;
      MemoryFigures figures = measureInChild(Contender(c), op == 1, n, stackBytes, signal);
      while (signal == SIGSEGV && stackBytes < 16 * kGiB) {
        stackBytes *= 2;
        std::printf("stack note: %s %s of %d objects ran out of stack; trying %.1f GiB\n",
                    kContenderInfo[c].label, op == 1 ? "load" : "save", n,
                    static_cast<double>(stackBytes) / static_cast<double>(kGiB));
        figures = measureInChild(Contender(c), op == 1, n, stackBytes, signal);
      }
      if (signal != 0) {
        std::printf("memory: %s %s of %d objects: the child died of signal %d\n",
                    kContenderInfo[c].label, op == 1 ? "load" : "save", n, signal);
      }
      table[n][c][op] = figures;
    }
  }
}

// The stack for n objects: 1.5 times what the deepest of cereal's and Boost's saves and loads of
// kSmall objects touched, scaled to n, in whole 256 MiB, at least 1 GiB.
size_t stackFor(int n, const MemoryTable& table, double& perObject) {
  perObject = 0;
  auto small = table.find(kSmall);
  if (small != table.end()) {
    for (int c : {kCereal, kBoost}) {
      for (int op = 0; op < 2; ++op) {
        const MemoryFigures& f = small->second[c][op];
        if (f.bMeasured) perObject = std::max(perObject, f.stackBytes / kSmall);
      }
    }
  }
  const double needed = 1.5 * perObject * n;
  const size_t quantum = 256 * kMiB;
  const size_t bytes = static_cast<size_t>(needed / static_cast<double>(quantum) + 1) * quantum;
  return std::max(bytes, kGiB);
}

// ---- the summary --------------------------------------------------------------------------------

// The median time per iteration (ms) of the run whose name starts with `prefix`, or -1.
double timeOf(const std::map<std::string, double>& times, const std::string& prefix) {
  for (const auto& entry : times) {
    if (entry.first.compare(0, prefix.size(), prefix) == 0) return entry.second;
  }
  return -1;
}

std::string format(const char* pattern, double value, bool bValid) {
  if (!bValid) return "-";
  char text[64];
  std::snprintf(text, sizeof(text), pattern, value);
  return text;
}

double megabytes(double bytes) { return bytes / (1024.0 * 1024.0); }

void printTable(const std::map<std::string, double>& times, const MemoryTable& memory) {
  std::printf("\n%-8s %8s %9s %9s %7s %7s %7s %7s %12s %8s %8s %8s\n", "", "objects", "save ms",
              "load ms", "save /", "load /", "save /", "load /", "stream", "graph", "peak", "peak");
  std::printf("%-8s %8s %9s %9s %7s %7s %7s %7s %12s %8s %8s %8s\n", "", "", "", "", "floor",
              "floor", "cereal", "cereal", "bytes", "MB", "save MB", "load MB");
  for (int n : {kSmall, kLarge}) {
    const auto m = memory.find(n);
    for (int c = 0; c < kContenders; ++c) {
      if (!kContenderInfo[c].bAvailable) continue;
      double t[2], floor[2], cereal[2];
      for (int op = 0; op < 2; ++op) {
        t[op] = timeOf(times, runPrefix(Contender(c), op == 1, n));
        floor[op] = timeOf(times, runPrefix(kFloor, op == 1, n));
        cereal[op] = timeOf(times, runPrefix(kCereal, op == 1, n));
      }
      const MemoryFigures* f = m != memory.end() ? m->second[c] : nullptr;
      const bool bSave = f != nullptr && f[0].bMeasured;
      const bool bLoad = f != nullptr && f[1].bMeasured;
      const double stream = bSave ? f[0].streamBytes : bLoad ? f[1].streamBytes : 0;
      std::printf("%-8s %8d %9s %9s %7s %7s %7s %7s %12s %8s %8s %8s\n", kContenderInfo[c].label, n,
                  format("%.2f", t[0], t[0] > 0).c_str(), format("%.2f", t[1], t[1] > 0).c_str(),
                  format("%.2fx", t[0] / floor[0], t[0] > 0 && floor[0] > 0).c_str(),
                  format("%.2fx", t[1] / floor[1], t[1] > 0 && floor[1] > 0).c_str(),
                  format("%.2fx", t[0] / cereal[0], t[0] > 0 && cereal[0] > 0).c_str(),
                  format("%.2fx", t[1] / cereal[1], t[1] > 0 && cereal[1] > 0).c_str(),
                  format("%.0f", stream, bSave || bLoad).c_str(),
                  format("%.1f", megabytes(bSave ? f[0].graphBytes : 0), bSave).c_str(),
                  format("%.1f", megabytes(bSave ? f[0].peakBytes : 0), bSave).c_str(),
                  format("%.1f", megabytes(bLoad ? f[1].peakBytes : 0), bLoad).c_str());
    }
  }
  std::printf(
      "(times: medians of the interleaved repetitions, CPU time of the benchmark thread; graph MB:\n"
      " the contender's graph before its save; peak save MB: graph + save + its stream; peak load\n"
      " MB: the stream read + the load, objects built included, stack pages touched included)\n");
}

void printBlocks(const MemoryTable& memory) {
#if KESH_BENCH_COUNTS_BLOCKS
  std::printf("\nheap blocks per operation (malloc, calloc, realloc of null; reallocations of\n"
              "existing blocks in parentheses):\n");
  for (const auto& size : memory) {
    for (int c = 0; c < kContenders; ++c) {
      if (!kContenderInfo[c].bAvailable) continue;
      const MemoryFigures* f = size.second[c];
      if (!f[0].bMeasured && !f[1].bMeasured) continue;
      std::printf("  %-8s %8d objects: save %s (%s), load %s (%s) = %s per object\n",
                  kContenderInfo[c].label, size.first,
                  format("%.0f", static_cast<double>(f[0].blocks), f[0].bMeasured).c_str(),
                  format("%.0f", static_cast<double>(f[0].reallocs), f[0].bMeasured).c_str(),
                  format("%.0f", static_cast<double>(f[1].blocks), f[1].bMeasured).c_str(),
                  format("%.0f", static_cast<double>(f[1].reallocs), f[1].bMeasured).c_str(),
                  format("%.2f", static_cast<double>(f[1].blocks) / size.first, f[1].bMeasured).c_str());
    }
  }
#else
  (void)memory;
  std::printf("\nheap blocks: not counted in this build (the sanitizer replaces the allocator)\n");
#endif
}

void printTarget(const char* what, bool bKnown, bool bMet, const std::string& figures) {
  std::printf("  %-62s %-34s %s\n", what, bKnown ? figures.c_str() : "(not measured)",
              !bKnown ? "-" : bMet ? "met" : "NOT met");
}

void printTargets(const std::map<std::string, double>& times, const MemoryTable& memory) {
  std::printf("\ntargets at %d objects (printed, not asserted):\n", kLarge);
  char text[96];
  for (int op = 0; op < 2; ++op) {
    const bool bLoad = op == 1;
    const double t = timeOf(times, runPrefix(kTorvane, bLoad, kLarge));
    const double floor = timeOf(times, runPrefix(kFloor, bLoad, kLarge));
    std::snprintf(text, sizeof(text), "%.1f / %.1f ms = %.2fx", t, floor, t / floor);
    printTarget(bLoad ? "torvane load within 2.0x of the floor" : "torvane save within 2.0x of the floor",
                t > 0 && floor > 0, t <= 2.0 * floor, text);
  }
  for (int op = 0; op < 2; ++op) {
    const bool bLoad = op == 1;
    const double t = timeOf(times, runPrefix(kTorvane, bLoad, kLarge));
    const double cereal = timeOf(times, runPrefix(kCereal, bLoad, kLarge));
    std::snprintf(text, sizeof(text), "%.1f / %.1f ms = %.2fx", t, cereal, t / cereal);
    printTarget(bLoad ? "torvane load faster than cereal" : "torvane save faster than cereal",
                t > 0 && cereal > 0, t < cereal, text);
  }
  const auto m = memory.find(kLarge);
  for (int op = 0; op < 2; ++op) {
    const bool bLoad = op == 1;
    const bool bKnown = m != memory.end() && m->second[kTorvane][op].bMeasured &&
                        m->second[kCereal][op].bMeasured;
    const double mine = bKnown ? m->second[kTorvane][op].peakBytes : 0;
    const double cereal = bKnown ? m->second[kCereal][op].peakBytes : 0;
    std::snprintf(text, sizeof(text), "%.1f / %.1f MB = %.2fx", megabytes(mine), megabytes(cereal),
                  mine / cereal);
    printTarget(bLoad ? "torvane peak load memory no more than cereal's"
                      : "torvane peak save memory no more than cereal's",
                bKnown, mine <= cereal, text);
  }
  for (int op = 0; op < 2; ++op) {
    const bool bLoad = op == 1;
    const double small = timeOf(times, runPrefix(kTorvane, bLoad, kSmall)) / kSmall * 1e6;
    const double large = timeOf(times, runPrefix(kTorvane, bLoad, kLarge)) / kLarge * 1e6;
    std::snprintf(text, sizeof(text), "%.0f / %.0f ns = %.2fx", large, small, large / small);
    printTarget(bLoad ? "torvane load time per object at 1M within 1.3x of 20k"
                      : "torvane save time per object at 1M within 1.3x of 20k",
                small > 0 && large > 0, large <= 1.3 * small, text);
  }
  // How every contender grows from the small graph to the large one, per object.
  std::string growth;
  for (int c = 0; c < kContenders; ++c) {
    for (int op = 0; op < 2; ++op) {
      const double small = timeOf(times, runPrefix(Contender(c), op == 1, kSmall)) / kSmall;
      const double large = timeOf(times, runPrefix(Contender(c), op == 1, kLarge)) / kLarge;
      if (small <= 0 || large <= 0) continue;
      std::snprintf(text, sizeof(text), "%s%s %s %.2fx", growth.empty() ? "" : ", ",
                    kContenderInfo[c].label, op == 1 ? "load" : "save", large / small);
      growth += text;
    }
  }
  if (!growth.empty()) {
    std::printf("  (time per object at %d / at %d objects: %s)\n", kLarge, kSmall, growth.c_str());
  }
}

void printStackNote(const MemoryTable& memory, double perObject, size_t stackBytes) {
  std::printf("\nstack note: cereal and Boost recurse along the chain of `next` links; the graph is not"
              " cut into blocks: every contender runs on a thread with a stack of %.2f GiB reserved"
              " (1.5x the deepest recursion measured at %d objects, %.0f bytes per object, scaled to"
              " %d objects; at least 1 GiB; address space, resident only where touched).",
              static_cast<double>(stackBytes) / static_cast<double>(kGiB), kSmall, perObject, kLarge);
  std::printf(" Stack touched (MB):");
  for (const auto& size : memory) {
    for (int c : {kCereal, kBoost}) {
      if (!kContenderInfo[c].bAvailable) continue;
      const MemoryFigures* f = size.second[c];
      std::printf(" %s %d save %s load %s;", kContenderInfo[c].label, size.first,
                  format("%.1f", megabytes(f[0].stackBytes), f[0].bMeasured).c_str(),
                  format("%.1f", megabytes(f[1].stackBytes), f[1].bMeasured).c_str());
    }
  }
  std::printf("\n");
}

}  // namespace

KESH_BENCH_RATIO_FAMILY(BM_TorvaneSave, BM_HandWrittenSave);
KESH_BENCH_RATIO_FAMILY(BM_TorvaneLoad, BM_HandWrittenLoad);
#if KESH_HAVE_CEREAL
KESH_BENCH_RATIO_FAMILY(BM_TorvaneSave, BM_CerealSave);
KESH_BENCH_RATIO_FAMILY(BM_TorvaneLoad, BM_CerealLoad);
#endif
#if KESH_HAVE_BOOST
KESH_BENCH_RATIO_FAMILY(BM_TorvaneSave, BM_BoostSave);
KESH_BENCH_RATIO_FAMILY(BM_TorvaneLoad, BM_BoostLoad);
#endif

int main(int argc, char** argv) {
  // Every contender frees its whole graph between iterations: the C library keeps that memory
  // instead of returning it to the system and faulting it in again in the next iteration, large
  // blocks included (the streams of the large graph would otherwise be mapped anew each time).
  // One arena for all threads: a thread's own arena maps every block above 64 MiB anew. The
  // memory measurements go back to the C library's defaults for the thresholds.
  mallopt(M_ARENA_MAX, 1);
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
  mallopt(M_MMAP_MAX, 0);

  std::string filter;
  bool bListOnly = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const std::string filterOption = "--benchmark_filter=";
    if (arg.rfind(filterOption, 0) == 0) filter = arg.substr(filterOption.size());
    if (arg.rfind("--benchmark_list_tests", 0) == 0) {
      bListOnly = arg.find("=false") == std::string::npos && arg.find("=0") == std::string::npos;
    }
  }

  // The peak memory first, while this process is small; the stack of the large graph follows
  // from the small one's.
  MemoryTable memory;
  double perObject = 0;
  if (!bListOnly) {
    initializeLibrary();
    size_t stackBytes = kGiB;
    measureSize(memory, kSmall, stackBytes, filter);
    stackBytes = std::max(stackBytes, stackFor(kLarge, memory, perObject));
    measureSize(memory, kLarge, stackBytes, filter);
    bigStackBytes() = stackBytes;
  }

  for (int c = 0; c < kContenders; ++c) {
    const ContenderInfo& info = kContenderInfo[c];
    if (!info.bAvailable) continue;
    for (int op = 0; op < 2; ++op) {
      const std::string name = std::string(info.function) + (op == 1 ? "Load" : "Save");
      benchmark::RegisterBenchmark(name.c_str(), op == 1 ? info.load : info.save)
          ->Arg(kSmall)
          ->Unit(benchmark::kMillisecond)
          ->UseManualTime()
          ->MinTime(kSmallMinSeconds)
          ->Repetitions(kSmallRepetitions)
          ->ReportAggregatesOnly(true);
      benchmark::RegisterBenchmark(name.c_str(), op == 1 ? info.load : info.save)
          ->Arg(kLarge)
          ->Unit(benchmark::kMillisecond)
          ->UseManualTime()
          ->Iterations(1)
          ->Repetitions(kLargeRepetitions)
          ->ReportAggregatesOnly(true);
    }
  }

  std::map<std::string, double> times;
  const int result = ::benchratio::runInterleavedAndPrintRatios(argc, argv, &times);
  if (bListOnly) return result;
  printTable(times, memory);
  printBlocks(memory);
  printTargets(times, memory);
  printStackNote(memory, perObject, bigStackBytes());
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak resident memory of this run: %ld KiB\n", usage.ru_maxrss);
  return result;
}
