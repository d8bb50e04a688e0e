// NonCopyable.h - NonCopyable, the base of the library's classes whose objects are not copied.
//
// Objects, class descriptors, streams and processors own resources or are shared through links;
// copying one would duplicate that ownership, so the copy operations do not exist.
#pragma once

#include <torvane/Core.h>

namespace torvane {

class TORVANE_API NonCopyable : public Core {
 public:
  NonCopyable(const NonCopyable&) = delete;
  NonCopyable& operator=(const NonCopyable&) = delete;

 protected:
  NonCopyable() {}
};

}  // namespace torvane
