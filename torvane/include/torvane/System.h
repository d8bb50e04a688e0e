// System.h - System, the start-up and shut-down of the whole object library.
//
// initializeSystem starts, in this order: the platform library (with the diagnosis handler the
// flags choose), the registry of classes and libraries, the serializer's handler registry, the
// object library's own library with its default handlers, the queued self-registrations of
// every library and class loaded so far, and the plug-ins: every
// "*.tll" file in the directory of the program's executable, loaded by its absolute path (the
// current directory is never changed: it belongs to the whole process). Start-ups nest: only
// the first does the work, and only the last terminateSystem shuts everything down; at process
// exit, start-ups still in force are ended. A start-up after a complete shut-down in the same
// process works again.
//
// Allocations made during the start-up carry debug region 0x101, those after it 0x102.
// Start-up, shut-down and plug-in loading run on one thread, before other threads use the
// library.
#pragma once

#include <torvane/Platform.h>

namespace torvane {

class TORVANE_API System {
 public:
  // Bits of the options: low 16 bits of the flags switch options on, high 16 bits off.
  enum OPTION {
    kOPTION_MESSAGE_BOX = 1,   // diagnoses also in a message box (diagnosisHandlerWin32GUI)
    kOPTION_VERIFY = 2,        // the binary reader verifies libraries and versions (on by default)
    kOPTION_CRC_TEST = 4       // the binary reader checks the CRC of a stream (on by default;
                               // flags 0x00040000 switch it off and read damaged files silently)
  };

  // initializeSystem(flags, config).
  explicit System(unsigned int flags = 0, PlatformConfig* config = nullptr);
  // terminateSystem().
  ~System();
  System(const System&) = delete;
  System& operator=(const System&) = delete;

  // The first call (while no start-up is in force) starts the library; every call counts (end
  // each with terminateSystem). The flags and configuration of later calls are ignored. False
  // when the object library's own library was refused (an obsolete library system, reported as
  // an error): its classes then have no library and its handlers are not installed.
  static bool initializeSystem(unsigned int flags = 0, PlatformConfig* config = nullptr);
  // Ends one start-up; the last one shuts the library down (registry, handlers, platform, which
  // reports leaks). Requires a start-up in force ("_nInstance > 0").
  static void terminateSystem();
  static bool isAvailable() { return _nInstance > 0; }
  static int getNumInstance() { return _nInstance; }

  // The options of the current start-up (0 while none is in force).
  static unsigned int getOptions() { return _nOptions; }
  // Plug-ins loaded by the current start-up, and the file name of each.
  static int getNumPlugin();
  static const char* getPluginName(int index);

 private:
  // Loads every "*.tll" beside the program; prints "load [%s] as %p" or "skip [%s]" at level 3.
  static void _loadPlugins();
  static void _onExit();

  static int _nInstance;
  static unsigned int _nOptions;
};

}  // namespace torvane
