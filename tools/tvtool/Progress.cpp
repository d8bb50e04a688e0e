// Progress.cpp - the progress line.
#include "Progress.h"

#include <keshbase/FileSystem.h>

#include <cstdio>

namespace tvtool {

// The line is shown only when it is wanted and standard error is a terminal; this is decided once,
// here.
Progress::Progress(const char* what, const char* name, size_t total, bool wanted)
    : _what(what), _name(name), _nTotal(total), _bShown(wanted && kesh::FileSystem::isTerminal(stderr)) {}

Progress::~Progress() {
  // Only a line that was written ends with a newline, so a hidden or never-updated line leaves
  // standard error untouched.
  if (_bShown && _nLast >= 0) std::fputc('\n', stderr);
}

void Progress::update(size_t done) {
  if (!_bShown) return;
  // A percentage when the total is known (50 done of 200 gives 25), otherwise whole MiB done
  // (3,145,728 bytes gives 3); the line is rewritten only when this step changes.
  const int step = _nTotal > 0 ? static_cast<int>(done * 100 / _nTotal) : static_cast<int>(done >> 20);
  if (step == _nLast) return;
  _nLast = step;
  if (_nTotal > 0) {
    std::fprintf(stderr, "\rtvtool: %s %s %3d%%", _what.c_str(), _name.c_str(), step);
  } else {
    std::fprintf(stderr, "\rtvtool: %s %s %d MiB", _what.c_str(), _name.c_str(), step);
  }
  std::fflush(stderr);
}

bool SerializerProgress::callback(void* pContext, unsigned long long done, unsigned long long total,
                                  bool bSaving) {
  SerializerProgress& self = *static_cast<SerializerProgress*>(pContext);
  if (!self._pLine || self._bSaving != bSaving) {
    self._pLine.reset();  // ends the line of the load before the save's starts
    self._bSaving = bSaving;
    self._pLine.reset(new Progress(bSaving ? "saving" : "loading", self._name.c_str(),
                                   static_cast<size_t>(total), self._bWanted && total > 0));
  }
  self._pLine->update(static_cast<size_t>(done));
  return true;
}

}  // namespace tvtool
