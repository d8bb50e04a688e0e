// PosixSymbols.cpp - symbol lines from ELF symbol tables and DWARF line tables (elfutils libdw).
//
// One Dwfl session holds the modules. Each module is reported from its file at its load bias,
// which serves both the running process (the bias comes from the loader) and a log written by
// another run (the bias comes from the log's module list). For the running process an address
// outside every known module makes the resolver look at the loaded modules again, so modules
// loaded later (plug-ins) are found too.
#if KESH_TRACKING || KESH_MEMLOG_TOOL
#include <cxxabi.h>
#include <elfutils/libdwfl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "../src/SystemLayer.h"

namespace kesh {
namespace sys {

class SymbolResolver {
 public:
  explicit SymbolResolver(bool forProcess) : _bForProcess(forProcess) {
    _callbacks.find_elf = dwfl_build_id_find_elf;
    _callbacks.find_debuginfo = dwfl_standard_find_debuginfo;
    _callbacks.section_address = dwfl_offline_section_address;
    _callbacks.debuginfo_path = nullptr;
    _pDwfl = dwfl_begin(&_callbacks);
  }
  ~SymbolResolver() {
    if (_pDwfl != nullptr) dwfl_end(_pDwfl);
  }
  bool usable() const { return _pDwfl != nullptr; }

  bool addModule(uint64_t base, const char* path) {
    std::string key = std::to_string(base) + ":" + path;
    if (!_known.insert(key).second) return true;
    dwfl_report_begin_add(_pDwfl);
    Dwfl_Module* module = dwfl_report_elf(_pDwfl, path, path, -1, base, true);
    dwfl_report_end(_pDwfl, nullptr, nullptr);
    return module != nullptr;
  }

  void reportProcess() {
#if KESH_TRACKING
    enumerateModules(
        [](uint64_t base, const char* path, void* self) {
          static_cast<SymbolResolver*>(self)->addModule(base, path);
        },
        this);
    _nLoadCount = moduleLoadCount();
#endif
  }

  Dwfl_Module* moduleOf(uint64_t address) {
    if (_bForProcess && !_bReported) {
      _bReported = true;
      reportProcess();
    }
    Dwfl_Module* module = dwfl_addrmodule(_pDwfl, address);
#if KESH_TRACKING
    if (module == nullptr && _bForProcess && moduleLoadCount() != _nLoadCount) {
      reportProcess();
      module = dwfl_addrmodule(_pDwfl, address);
    }
#endif
    return module;
  }

 private:
  Dwfl_Callbacks _callbacks;
  Dwfl* _pDwfl = nullptr;
  bool _bForProcess;
  bool _bReported = false;
  uint64_t _nLoadCount = 0;
  std::set<std::string> _known;
};

namespace {

void copyText(char* target, size_t size, const char* text) {
  snprintf(target, size, "%s", text);
}

// Cuts the parameter list (and the qualifiers and clone suffixes after it) off a demangled
// function name, so that "ns::f(int, char const*) const" reads "ns::f". Names without a list stay as they are.
void cutParameters(char* name) {
  // Copies made by the optimiser read "f(int) [clone .isra.0]": the original's name stands for them.
  char* clone = strstr(name, " [clone ");
  if (clone != nullptr) *clone = 0;
  size_t length = strlen(name);
  static const char* const kQualifiers[] = {" const", " volatile", " &&", " &"};
  for (bool cut = true; cut;) {
    cut = false;
    for (const char* qualifier : kQualifiers) {
      size_t n = strlen(qualifier);
      if (length > n && strcmp(name + length - n, qualifier) == 0) {
        length -= n;
        name[length] = 0;
        cut = true;
      }
    }
  }
  if (length == 0 || name[length - 1] != ')') return;
  int depth = 0;
  for (size_t i = length; i-- > 0;) {
    if (name[i] == ')') {
      ++depth;
    } else if (name[i] == '(' && --depth == 0) {
      if (i > 0) name[i] = 0;
      return;
    }
  }
}

}  // namespace

SymbolResolver* symbolResolverCreate(bool forProcess) {
  SymbolResolver* resolver = new SymbolResolver(forProcess);
  if (!resolver->usable()) {
    delete resolver;
    return nullptr;
  }
  return resolver;
}

bool symbolResolverAddModule(SymbolResolver* resolver, uint64_t base, const char* path) {
  return resolver->addModule(base, path);
}

void symbolResolve(SymbolResolver* resolver, uint64_t address, bool returnAddress, SymbolLine* line) {
  line->hasFunction = line->hasModule = line->hasSource = false;
  line->function[0] = line->module[0] = line->source[0] = 0;
  line->offset = 0;
  line->line = 0;
  const uint64_t lookup = returnAddress && address > 0 ? address - 1 : address;
  Dwfl_Module* module = resolver->moduleOf(lookup);
  if (module == nullptr) return;

  const char* mainFile = nullptr;
  const char* name = dwfl_module_info(module, nullptr, nullptr, nullptr, nullptr, nullptr, &mainFile, nullptr);
  const char* path = mainFile != nullptr ? mainFile : name;
  if (path != nullptr) {
    line->hasModule = true;
    copyText(line->module, sizeof(line->module), path);
  }

  GElf_Off offset = 0;
  GElf_Sym symbol;
  const char* symbolName = dwfl_module_addrinfo(module, lookup, &offset, &symbol, nullptr, nullptr, nullptr);
  if (symbolName != nullptr) {
    line->hasFunction = true;
    // The offset is reported from the stored address, not from the one looked up.
    line->offset = offset + (address - lookup);
    int status = -1;
    char* demangled = abi::__cxa_demangle(symbolName, nullptr, nullptr, &status);
    copyText(line->function, sizeof(line->function), status == 0 && demangled != nullptr ? demangled : symbolName);
    ::free(demangled);
    cutParameters(line->function);
  }

  Dwfl_Line* source = dwfl_module_getsrc(module, lookup);
  if (source != nullptr) {
    int lineNumber = 0;
    const char* file = dwfl_lineinfo(source, nullptr, &lineNumber, nullptr, nullptr, nullptr);
    if (file != nullptr) {
      line->hasSource = true;
      copyText(line->source, sizeof(line->source), file);
      line->line = static_cast<unsigned long>(lineNumber);
    }
  }
}

void symbolResolverDestroy(SymbolResolver* resolver) { delete resolver; }

}  // namespace sys
}  // namespace kesh
#endif
