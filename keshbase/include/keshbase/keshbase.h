// keshbase.h - every public header of the platform library in one include.
//
//   #include <keshbase/keshbase.h>
//
// The build configuration comes with it (<keshbase/Configuration.h>, through Export.h).
#pragma once

#include <keshbase/DiagnosisScope.h>
#include <keshbase/Export.h>
#include <keshbase/FastPaths.h>
#include <keshbase/FileSystem.h>
#include <keshbase/Platform.h>
#include <keshbase/Socket.h>
#include <keshbase/SocketLayer.h>
