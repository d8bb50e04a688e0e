// Progress.h - Progress, the progress line of a long read or write.
//
// Shown on standard error only when it is a terminal and the work is large, so that scripts
// and tests never see it; the line is rewritten in place and ended when the work is done.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace tvtool {

class Progress {
 public:
  // `total` 0: the amount is unknown and the line counts megabytes.
  Progress(const char* what, const char* name, size_t total, bool wanted);
  ~Progress();
  void update(size_t done);

 private:
  std::string _what;
  std::string _name;
  size_t _nTotal;
  bool _bShown;
  int _nLast = -1;
};

// A progress line driven by the serializer's progress callback (Serializer::setProgressCallback:
// pass callback and the object as its context). The line starts at the first call, with the
// object count the serializer states, and is ended when the object goes (or when a save follows
// a load). `wanted` as for Progress: the work is large; the line is still shown only on a
// terminal. The callback never cancels.
class SerializerProgress {
 public:
  SerializerProgress(const char* name, bool wanted) : _name(name), _bWanted(wanted) {}
  static bool callback(void* pContext, unsigned long long done, unsigned long long total, bool bSaving);

 private:
  std::string _name;
  bool _bWanted;
  bool _bSaving = false;
  std::unique_ptr<Progress> _pLine;
};

}  // namespace tvtool
