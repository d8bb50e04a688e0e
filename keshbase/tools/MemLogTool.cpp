// MemLogTool.cpp - kesh-memlog, the reader of memory logs.
//
//   kesh-memlog [options] <program>.MEM_LOG.bin
//     --list          one line per record (the default)
//     --stacks        with --list: the symbol lines of every record's stack
//     --leaks         blocks allocated and never freed, each with its allocation stack
//     --folded        leaked bytes per allocation stack, one line per stack, outermost frame
//                     first, frames joined by ';' (the folded form flame-graph tools read)
//     --serial S[-T]  only blocks with serial S, or S to T (hexadecimal)
//     --region L[-H]  only blocks of debug region L, or L to H (hexadecimal)
//     --kind NAME     only records of this kind (module, malloc, memalign, realloc, free)
//     --no-symbols    addresses only
//
// Stacks are resolved from the module lists in the log: each module file is read at the load
// address the logging run had, so a log of another run of the same program resolves as long as
// its modules are unchanged. A damaged, truncated or foreign file ends the reading with a message
// naming the offset and exit status 1; usage errors give 2.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "../src/SystemLayer.h"
#include "../src/MemoryLogReader.h"

using kesh::internal::MemoryLogFormat;
using kesh::internal::MemoryLogReader;
using kesh::internal::MemoryLogRecord;

namespace {

enum Mode { kLIST, kLEAKS, kFOLDED };

struct Options {
  Mode mode = kLIST;
  bool stacks = false;
  bool symbols = true;
  uint32_t serialLow = 0, serialHigh = 0xFFFFFFFFu;
  unsigned regionLow = 0, regionHigh = 0xFFFF;
  unsigned kind = 0;  // 0: every kind
  const char* path = nullptr;
};

void usage(FILE* out) {
  fprintf(out,
          "usage: kesh-memlog [--list [--stacks] | --leaks | --folded] [--serial S[-T]] [--region L[-H]]\n"
          "                   [--kind NAME] [--no-symbols] <program>.MEM_LOG.bin\n");
}

// "A" or "A-B" in hexadecimal; false when malformed or beyond `limit`.
bool parseRange(const char* text, unsigned long long limit, unsigned long long* low, unsigned long long* high) {
  char* end = nullptr;
  if (!*text) return false;
  *low = strtoull(text, &end, 16);
  if (end == text) return false;
  *high = *low;
  if (*end == '-') {
    const char* second = end + 1;
    *high = strtoull(second, &end, 16);
    if (end == second) return false;
  }
  return *end == 0 && *low <= *high && *high <= limit;
}

// The symbols of every module list in the log, and the symbol lines of addresses (kept).
class Symbols {
 public:
  explicit Symbols(bool enabled) {
    if (enabled) _pResolver = kesh::sys::symbolResolverCreate(false);
  }
  ~Symbols() {
    if (_pResolver != nullptr) kesh::sys::symbolResolverDestroy(_pResolver);
  }
  void addModules(const MemoryLogRecord& record) {
    if (_pResolver == nullptr) return;
    for (uint32_t i = 0; i < record.count; ++i) {
      std::string path = record.modulePath(i);
      if (!path.empty()) kesh::sys::symbolResolverAddModule(_pResolver, record.moduleBase(i), path.c_str());
    }
  }
  const kesh::sys::SymbolLine& line(uint64_t address, bool returnAddress) {
    auto found = _lines.find(address);
    if (found != _lines.end()) return found->second;
    kesh::sys::SymbolLine& line = _lines[address];
    line.hasFunction = line.hasModule = line.hasSource = false;
    if (_pResolver != nullptr) kesh::sys::symbolResolve(_pResolver, address, returnAddress, &line);
    return line;
  }
  std::string lines(uint64_t address, bool returnAddress) {
    return MemoryLogFormat::symbolLines(address, line(address, returnAddress));
  }
  // One frame of a folded stack: the function, else the module's file name and address.
  std::string frameName(uint64_t address, bool returnAddress) {
    const kesh::sys::SymbolLine& l = line(address, returnAddress);
    std::string name;
    if (l.hasFunction) {
      name = l.function;
    } else {
      char text[64];
      snprintf(text, sizeof(text), "0x%llx", static_cast<unsigned long long>(address));
      if (l.hasModule) {
        const char* slash = strrchr(l.module, '/');
        name = std::string(slash != nullptr ? slash + 1 : l.module) + "+" + text;
      } else {
        name = text;
      }
    }
    // ';' separates frames and the last blank separates the count: neither may appear inside.
    std::replace(name.begin(), name.end(), ';', ':');
    std::replace(name.begin(), name.end(), '\n', ' ');
    return name;
  }

 private:
  kesh::sys::SymbolResolver* _pResolver = nullptr;
  std::unordered_map<uint64_t, kesh::sys::SymbolLine> _lines;
};

bool selected(const Options& options, const MemoryLogRecord& record) {
  if (options.kind != 0 && record.kind != options.kind) return false;
  if (record.kind == MemoryLogFormat::kMODULE) return true;
  return record.serial >= options.serialLow && record.serial <= options.serialHigh &&
         record.region >= options.regionLow && record.region <= options.regionHigh;
}

void printAllocationLine(const MemoryLogRecord& record) {
  printf("<<%s>>: {0x%08X} 0x%016llX, %lu bytes. region 0x%04X\n", MemoryLogFormat::kindName(record.kind),
         record.serial, static_cast<unsigned long long>(record.address), static_cast<unsigned long>(record.size),
         record.region);
}

void printStack(const MemoryLogRecord& record, Symbols& symbols) {
  for (uint32_t i = 0; i < record.count; ++i) fputs(symbols.lines(record.frame(i), i != 0).c_str(), stdout);
}

int readFailure(const char* path, const MemoryLogReader& reader) {
  fflush(stdout);
  fprintf(stderr, "kesh-memlog: %s: %s\n", path, reader.error().c_str());
  return 1;
}

// First pass: the module lists, so that stacks resolve whatever their place in the file.
bool collectModules(const Options& options, Symbols& symbols, MemoryLogReader& reader) {
  MemoryLogRecord record;
  while (reader.next(record)) {
    if (record.kind == MemoryLogFormat::kMODULE) symbols.addModules(record);
  }
  return reader.error().empty() && reader.open(options.path);
}

int list(const Options& options, Symbols& symbols, MemoryLogReader& reader) {
  if (options.stacks && options.symbols && !collectModules(options, symbols, reader)) {
    return readFailure(options.path, reader);
  }
  MemoryLogRecord record;
  unsigned long long count = 0;
  while (reader.next(record)) {
    if (!selected(options, record)) continue;
    ++count;
    printf("@%llu ", static_cast<unsigned long long>(record.offset));
    if (record.kind == MemoryLogFormat::kMODULE) {
      printf("<<module>>: %u modules\n", record.count);
      for (uint32_t i = 0; i < record.count; ++i) {
        printf("  0x%016llX %s\n", static_cast<unsigned long long>(record.moduleBase(i)), record.modulePath(i).c_str());
      }
      continue;
    }
    printAllocationLine(record);
    if (options.stacks) {
      printStack(record, symbols);
    } else {
      printf("  %u frames\n", record.count);
    }
  }
  if (!reader.error().empty()) return readFailure(options.path, reader);
  printf("%llu records\n", count);
  return 0;
}

// The blocks whose last record is an allocation: offsets of those records, in file order.
bool liveBlocks(const Options& options, Symbols& symbols, MemoryLogReader& reader, std::vector<uint64_t>& offsets) {
  std::unordered_map<uint32_t, uint64_t> live;
  MemoryLogRecord record;
  while (reader.next(record)) {
    if (record.kind == MemoryLogFormat::kMODULE) {
      symbols.addModules(record);
    } else if (record.isAllocation()) {
      live[record.serial] = record.offset;
    } else if (record.kind == MemoryLogFormat::kFREE) {
      live.erase(record.serial);
    }
  }
  if (!reader.error().empty()) return false;
  for (const auto& entry : live) offsets.push_back(entry.second);
  std::sort(offsets.begin(), offsets.end());
  (void)options;
  return true;
}

int leaks(const Options& options, Symbols& symbols, MemoryLogReader& reader) {
  std::vector<uint64_t> offsets;
  if (!liveBlocks(options, symbols, reader, offsets)) return readFailure(options.path, reader);
  std::map<std::string, unsigned long long> folded;
  unsigned long long blocks = 0, bytes = 0;
  MemoryLogRecord record;
  for (uint64_t offset : offsets) {
    if (!reader.readAt(offset, record)) return readFailure(options.path, reader);
    if (!selected(options, record)) continue;
    ++blocks;
    bytes += record.size;
    if (options.mode == kLEAKS) {
      printAllocationLine(record);
      printStack(record, symbols);
    } else {
      std::string stack;
      for (uint32_t i = record.count; i-- > 0;) {
        if (!stack.empty()) stack += ';';
        stack += symbols.frameName(record.frame(i), i != 0);
      }
      if (stack.empty()) stack = "(no stack)";
      folded[stack] += record.size;
    }
  }
  if (options.mode == kFOLDED) {
    for (const auto& entry : folded) printf("%s %llu\n", entry.first.c_str(), entry.second);
  } else {
    printf("%llu blocks, %llu bytes never freed\n", blocks, bytes);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    const bool hasValue = i + 1 < argc;
    unsigned long long low = 0, high = 0;
    if (strcmp(arg, "--list") == 0) {
      options.mode = kLIST;
    } else if (strcmp(arg, "--stacks") == 0) {
      options.stacks = true;
    } else if (strcmp(arg, "--leaks") == 0) {
      options.mode = kLEAKS;
    } else if (strcmp(arg, "--folded") == 0) {
      options.mode = kFOLDED;
    } else if (strcmp(arg, "--no-symbols") == 0) {
      options.symbols = false;
    } else if (strcmp(arg, "--serial") == 0 && hasValue && parseRange(argv[i + 1], 0xFFFFFFFFull, &low, &high)) {
      options.serialLow = static_cast<uint32_t>(low);
      options.serialHigh = static_cast<uint32_t>(high);
      ++i;
    } else if (strcmp(arg, "--region") == 0 && hasValue && parseRange(argv[i + 1], 0xFFFF, &low, &high)) {
      options.regionLow = static_cast<unsigned>(low);
      options.regionHigh = static_cast<unsigned>(high);
      ++i;
    } else if (strcmp(arg, "--kind") == 0 && hasValue && MemoryLogFormat::kindOf(argv[i + 1]) != 0) {
      options.kind = MemoryLogFormat::kindOf(argv[++i]);
    } else if (strcmp(arg, "-h") == 0 || strcmp(arg, "--help") == 0) {
      usage(stdout);
      return 0;
    } else if (arg[0] != '-' && options.path == nullptr) {
      options.path = arg;
    } else {
      fprintf(stderr, "kesh-memlog: bad argument '%s'\n", arg);
      usage(stderr);
      return 2;
    }
  }
  if (options.path == nullptr) {
    usage(stderr);
    return 2;
  }
  MemoryLogReader reader;
  if (!reader.open(options.path)) {
    fprintf(stderr, "kesh-memlog: %s\n", reader.error().c_str());
    return 1;
  }
  Symbols symbols(options.symbols);
  return options.mode == kLIST ? list(options, symbols, reader) : leaks(options, symbols, reader);
}
