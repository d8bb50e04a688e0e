// Configuration.cpp - the symbol that names this build's configuration.
//
// Every translation unit compiled with the kit's headers refers to the symbol of the
// configuration it was compiled for (keshbase/Configuration.h); this library defines only its
// own, so code compiled for another configuration fails to link against it.
#include <keshbase/Export.h>

#if KESH_DEBUG
extern "C" KESH_API const char KESH_CONFIGURATION_SYMBOL[] = "Debug";
#elif KESH_TRACKING
extern "C" KESH_API const char KESH_CONFIGURATION_SYMBOL[] = "Tracking";
#else
extern "C" KESH_API const char KESH_CONFIGURATION_SYMBOL[] = "Release";
#endif
