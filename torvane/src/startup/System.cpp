// System.cpp - start-up and shut-down of the object library, and plug-in loading.
#include <torvane/System.h>

#include <keshbase/FileSystem.h>
#include <torvane/ChunkProcessorBinary.h>
#include <torvane/Core.h>
#include <torvane/Extensible.h>
#include <torvane/Libtorvane.h>
#include <torvane/Object.h>
#include <torvane/SelfRegister.h>
#include <torvane/Serializer.h>
#include <torvane/String.h>

#include <cstdlib>
#include <cstring>

namespace torvane {

int System::_nInstance = 0;
unsigned int System::_nOptions = 0;

namespace {

// The file names of the plug-ins the current start-up loaded (the modules stay loaded).
Extensible<String, 8>* s_pPlugins = nullptr;
bool s_bExitHandlerRegistered = false;

// The directory of the program's executable and what the search in it has found.
struct PluginSearch {
  char directory[4096];
};

void loadPlugin(const char* name, void* context) {
  const PluginSearch* search = static_cast<const PluginSearch*>(context);
  // By absolute path, so that the loader takes this file and no other of the same name.
  String path;
  path.format("%s/%s", search->directory, name);
  void* handle = nullptr;
  if (kesh::FileSystem::isLoadableModule(path.get())) {
    const char* error = nullptr;
    handle = kesh::FileSystem::loadModule(path.get(), &error);
    if (handle == nullptr) {
      // A module the loader refuses (a library it needs is missing, a symbol unresolved) is
      // meant to load: said at warning level, with the loader's reason, since the classes it
      // registers will be missing later.
      kesh::Platform::diagnosis(kesh::kWARNING,
                                "System : plug-in [%s] is a module but was not loaded (%s); its "
                                "libraries and classes are not registered",
                                name, error != nullptr ? error : "no reason given");
    }
  }
  if (handle != nullptr) {
    kesh::Platform::dprintf(3, "load [%s] as %p\n", name, handle);
    if (s_pPlugins != nullptr) s_pPlugins->append(String(name));
  } else {
    kesh::Platform::dprintf(3, "skip [%s]\n", name);
  }
}

}  // namespace

System::System(unsigned int flags, PlatformConfig* config) { initializeSystem(flags, config); }

System::~System() { terminateSystem(); }

bool System::initializeSystem(unsigned int flags, PlatformConfig* config) {
  if (_nInstance == 0) {
    kesh::Platform::pushDebugRegion(0x101);
    _nOptions = (kOPTION_VERIFY | kOPTION_CRC_TEST | (flags & 0xFFFFu)) & ~(flags >> 16);
    kesh::Platform::setDiagnosisHandler((_nOptions & kOPTION_MESSAGE_BOX) != 0 ? kesh::diagnosisHandlerWin32GUI
                                                                               : kesh::diagnosisHandlerWin32CUI);
    ChunkProcessorBinary::setVerificationState((_nOptions & kOPTION_VERIFY) != 0);
    ChunkProcessorBinary::setCRCTestState((_nOptions & kOPTION_CRC_TEST) != 0);
    // Starts the platform library, with its defaults (tracking on, KESH_PLATFORM_CONFIG applied
    // by the first configuration made) when no configuration is given. POSIX sockets need no
    // start-up, so the socket layer adds no step to Core::initialize.
    PlatformConfig defaults;
    Core::initialize(config != nullptr ? config : &defaults);
    if (!s_bExitHandlerRegistered) {
      s_bExitHandlerRegistered = std::atexit(_onExit) == 0;
    }
    Object::initializeObjectSystem();
    Serializer::initializeSerializer();
    // The object library's own library (id 0) and its handlers, first in the registry, so that
    // they win over any later registration of the same extension; none when the library is
    // refused (an obsolete library system).
    if (Libtorvane::getLibrary() != nullptr) Libtorvane::registerExtensions(false);
    SelfRegister::registerAll();
    SelfRegister::registerLoaded();  // plug-ins of an earlier start-up
    s_pPlugins = KESH_NEW("(System plug-ins)") Extensible<String, 8>;
    _loadPlugins();
    kesh::Platform::pushDebugRegion(0x102);
  }
  ++_nInstance;
  return Libtorvane::getLibrary() != nullptr;
}

void System::terminateSystem() {
  KESH_ASSERT(_nInstance > 0);
  if (_nInstance <= 0) return;
  if (--_nInstance > 0) return;
  kesh::Platform::popDebugRegion();
  delete s_pPlugins;
  s_pPlugins = nullptr;
  Object::terminateObjectSystem();
  // The library's handlers go with the library; the registry then destroys those of others.
  Libtorvane::registerExtensions(true);
  Serializer::terminateSerializer();
  _nOptions = 0;
  Core::terminate();
  kesh::Platform::popDebugRegion();
}

int System::getNumPlugin() { return s_pPlugins != nullptr ? static_cast<int>(s_pPlugins->getSize()) : 0; }

const char* System::getPluginName(int index) {
  if (s_pPlugins == nullptr || index < 0 || index >= static_cast<int>(s_pPlugins->getSize())) return nullptr;
  return (*s_pPlugins)[static_cast<unsigned int>(index)].get();
}

void System::_loadPlugins() {
  PluginSearch search;
  if (!kesh::FileSystem::getExecutablePath(search.directory, sizeof(search.directory))) {
    dprintf(3, "System : the program's path is unknown; no plug-ins\n");
    return;
  }
  char* slash = std::strrchr(search.directory, '/');
  if (slash == nullptr) return;
  *slash = '\0';
  if (search.directory[0] == '\0') std::strcpy(search.directory, "/");
  kesh::FileSystem::findFiles(search.directory, "*.tll", loadPlugin, &search);
}

void System::_onExit() {
  while (_nInstance >= 1) terminateSystem();
}

}  // namespace torvane
