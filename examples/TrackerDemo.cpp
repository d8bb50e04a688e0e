// TrackerDemo.cpp - the allocation tracker at work.
//
// Starts the platform with tracking on, allocates in two debug regions, leaks one block on
// purpose and shows what the tracker reports: the statistics of each region group, a dump of
// one region, and the leak report that terminate prints. The platform writes its dumps to
// standard error (standard output belongs to the program), so the demo flushes its own lines
// before each dump to keep the order when both streams go to one pipe.
#include <keshbase/Platform.h>

#include <cstdio>

using kesh::Platform;

namespace {

// A class that inherits the platform's class-scoped operator new / delete.
class Sample : public Platform {
 public:
  explicit Sample(int value) : _nValue(value) {}
  int value() const { return _nValue; }

 private:
  int _nValue;
};

void printGroup(const char* title, unsigned short region) {
  Platform::MemInfo info;
  Platform::getMemInfo(info, region);
  Platform::printf("%-28s region group %02XXX: %u bytes in %u blocks\n", title, region >> 8, info.allocSize,
                   info.allocCount);
}

}  // namespace

int main() {
  kesh::PlatformConfig config;  // tracking on; KESH_PLATFORM_CONFIG may change fence and fill bytes
  Platform::initialize(&config);
  Platform::setDiagnosisHandler(kesh::diagnosisHandlerWin32CUI);

  // Region 0x0100: work that cleans up after itself.
  Platform::pushDebugRegion(0x0100);
  void* buffer = KESH_MALLOC(1000, "(demo buffer)");
  Sample* sample = KESH_NEW("(demo sample)") Sample(42);
  printGroup("while region 0x0100 works:", 0x0100);
  Platform::free(buffer);
  delete sample;
  Platform::popDebugRegion();

  // Region 0x0200: one block is kept and one is forgotten.
  Platform::pushDebugRegion(0x0200);
  char* kept = static_cast<char*>(KESH_MALLOC(64, "(demo kept)"));
  void* leaked = KESH_MALLOC(300, "(demo leak)");
  (void)leaked;  // never freed: the leak report below names it
  kept = static_cast<char*>(Platform::realloc(kept, 128));
  Platform::popDebugRegion();

  printGroup("after region 0x0100 ended:", 0x0100);
  printGroup("after region 0x0200 ended:", 0x0200);
  Platform::printf("\nBlocks of regions 0x02xx still alive:\n");
  std::fflush(stdout);
  Platform::dumpRegion(0x0200, 0xFF00, nullptr);

  Platform::free(kept);
  Platform::printf("\nLeak report at terminate:\n");
  std::fflush(stdout);
  Platform::terminate();
  return 0;
}
