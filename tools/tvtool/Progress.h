// Progress.h - Progress, the progress line of a long read or write.
//
// Shown on standard error only when it is a terminal and the work is large, so that scripts
// and tests never see it; the line is rewritten in place and ended when the work is done.
#pragma once

#include <cstddef>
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

}  // namespace tvtool
