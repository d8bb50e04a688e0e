// SerializeHandler.cpp - the base of the serialization handlers.
#include <torvane/SerializeHandler.h>

namespace torvane {

SerializeHandler::~SerializeHandler() {}

}  // namespace torvane
