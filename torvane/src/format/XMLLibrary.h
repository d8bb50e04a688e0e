// XMLLibrary.h - XMLLibrary, the start and end of the XML library for the object-document reader.
//
// The XML library is initialised and terminated only through these calls, under the platform
// lock. The library counts its own initialisations, so any number of readers, and other users of
// the library in the same process, may hold it at once; the calls made from here are counted as
// well (getUsers).
//
// Private to the object library and its tools (as XMLSaxReader.h, whose parser needs the library
// started): exported for tvtool, not installed.
#pragma once

#include <torvane/Core.h>

namespace torvane {

class TORVANE_API XMLLibrary : public Core {
 public:
  // Initialises the library under the platform lock; false after a diagnosis at error level
  // when it cannot start (then terminate must not be called).
  static bool initialize();
  // Ends one initialisation under the platform lock.
  static void terminate();
  // Initialisations made through initialize that are still in force.
  static int getUsers();
};

}  // namespace torvane
