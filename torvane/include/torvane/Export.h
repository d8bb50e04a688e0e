// Export.h - symbol visibility of the object library.
//
// torvane is built with hidden visibility; the classes that form its public interface carry
// TORVANE_API and are the only exported symbols. Class templates carry it too, so that a class
// exported from the library may derive from one of their instantiations; their members are
// defined in the headers and instantiated by every user.
#pragma once

#include <keshbase/Export.h>

#define TORVANE_API __attribute__((visibility("default")))
