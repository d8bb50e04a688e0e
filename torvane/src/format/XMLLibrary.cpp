// XMLLibrary.cpp - counted start and end of the XML library.
#include "format/XMLLibrary.h"

#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLException.hpp>

namespace torvane {

namespace {

// Initialisations made through initialize; read and changed under the platform lock.
int s_nLibraryUsers = 0;

}  // namespace

bool XMLLibrary::initialize() {
  bool bStarted = false;
  kesh::Platform::lock();
  try {
    xercesc::XMLPlatformUtils::Initialize();
    ++s_nLibraryUsers;
    bStarted = true;
  } catch (const xercesc::XMLException&) {
  } catch (...) {
  }
  kesh::Platform::unlock();
  if (!bStarted) diagnosis(kesh::kERROR, "ChunkProcessorXML : the XML library did not start.\n");
  return bStarted;
}

void XMLLibrary::terminate() {
  kesh::Platform::lock();
  KESH_ASSERT(s_nLibraryUsers > 0);
  if (s_nLibraryUsers > 0) {
    --s_nLibraryUsers;
    xercesc::XMLPlatformUtils::Terminate();
  }
  kesh::Platform::unlock();
}

int XMLLibrary::getUsers() {
  kesh::Platform::lock();
  const int n = s_nLibraryUsers;
  kesh::Platform::unlock();
  return n;
}

}  // namespace torvane
