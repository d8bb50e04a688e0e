// LibraryBase.cpp - the description of one class library.
#include <torvane/LibraryBase.h>

namespace torvane {

LibraryBase::~LibraryBase() {}

}  // namespace torvane
