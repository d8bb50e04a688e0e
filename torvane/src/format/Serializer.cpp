// Serializer.cpp - the handler registry and the save and load front end.
#include <torvane/Serializer.h>

#include <keshbase/DiagnosisScope.h>

#include <torvane/ChunkProcessor.h>
#include <torvane/ChunkProcessorBinary.h>
#include <torvane/ClassObject.h>
#include <torvane/FileStream.h>
#include <torvane/MemoryStream.h>
#include <torvane/Object.h>
#include <torvane/ObjectDatabase.h>
#include <torvane/ObjectStreamFormat.h>
#include <torvane/SerializeHandler.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace torvane {

namespace {

// The second line of a refusal for want of a handler: the extensions the registry has, so that
// a misspelt or unregistered extension is told apart from a missing plug-in.
void reportRegisteredExtensions(const char* name) {
  // The extension of `name` as it would be matched; it stays empty when there is no name or when
  // the text after the last dot does not fit the 256-byte buffer.
  char full[256];
  if (name == nullptr || !Serializer::getExtension(full, sizeof(full), name)) std::snprintf(full, sizeof(full), "%s", "");
  char list[256];
  size_t used = 0;
  list[0] = '\0';
  // The count includes slots cleared by unregisterHandler, so each slot is checked for a handler
  // before it is listed.
  const int count = Serializer::getNumHandler();
  for (int i = 0; i < count; ++i) {
    const char* extension = Serializer::getHandlerExtension(i);
    if (extension == nullptr || *extension == '\0' || Serializer::getHandler(i) == nullptr) continue;
    // Each entry is written after the ones before it, with ", " as a separator from the second on:
    // entries "tvb" and "tvx" give ".tvb, .tvx".
    const int n = std::snprintf(list + used, sizeof(list) - used, "%s.%s", used > 0 ? ", " : "", extension);
    // A negative result or one that would not fit the rest of the 256 bytes ends the list; `used`
    // keeps counting only the entries that were fully written.
    if (n < 0 || static_cast<size_t>(n) >= sizeof(list) - used) break;
    used += static_cast<size_t>(n);
  }
  // When no entry was written the message says "none" rather than printing an empty list.
  kesh::Platform::diagnosis(kesh::kERROR,
                  "Serializer : the registered extensions are %s; <.%s> is none of them (a program adds its "
                  "own with Serializer::registerHandler)",
                  used > 0 ? list : "none", full);
}

}  // namespace


// The registry: null until initializeSerializer and again after terminateSerializer, so every
// accessor below checks it while holding the global lock.
Extensible<Serializer::Handler, 64>* Serializer::_pHandlerList = nullptr;

namespace {

// Holds the platform's global lock for a scope.
class GlobalLock {
 public:
  // The lock is held for the object's lifetime, and copying is deleted so that each lock is
  // released exactly once.
  GlobalLock() { kesh::Platform::lock(); }
  ~GlobalLock() { kesh::Platform::unlock(); }
  GlobalLock(const GlobalLock&) = delete;
  GlobalLock& operator=(const GlobalLock&) = delete;
};

// An extension a registry entry can hold: at most 3 characters.
bool isShortExtension(const char* pExtension) {
  // "tvx" (3 characters) passes and "tvxx" does not; a null pointer is refused instead of being
  // passed to strlen.
  return pExtension != nullptr && std::strlen(pExtension) < 4;
}

// Copies `text` into `buffer` of `size` bytes; false (and an empty buffer) when it does not fit.
bool copyText(char* buffer, unsigned int size, const char* text, size_t length) {
  // A null or zero-sized buffer cannot even hold the terminator, so nothing is written.
  if (buffer == nullptr || size == 0) return false;
  // `length` must leave room for the terminator: with a size of 4, a 3-character text fits and a
  // 4-character one empties the buffer.
  if (length >= size) {
    buffer[0] = '\0';
    return false;
  }
  std::memcpy(buffer, text, length);
  buffer[length] = '\0';
  return true;
}

}  // namespace

// ---- the registry ----------------------------------------------------------------------------

void Serializer::initializeSerializer() {
  GlobalLock lock;
  // A second call keeps the existing list and every handler already registered in it.
  if (_pHandlerList != nullptr) return;
  _pHandlerList = KESH_NEW("(Serializer::_pHandlerList)") Extensible<Handler, 64>;
}

void Serializer::terminateSerializer() {
  // The list is detached while the lock is held, but the handlers are destroyed after it is
  // released, so their destructors never run under the global lock.
  Extensible<Handler, 64>* pList = nullptr;
  {
    GlobalLock lock;
    pList = _pHandlerList;
    _pHandlerList = nullptr;
  }
  if (pList == nullptr) return;
  // A handler registered under several extensions is destroyed once.
  for (unsigned int i = 0; i < pList->getSize(); ++i) {
    const SerializeHandler* pHandler = (*pList)[i].pHandler;
    if (pHandler == nullptr) continue;
    // Later slots holding the same handler are cleared before it is deleted. With H under "tvb" at
    // slot 0 and "tbb" at slot 2, the pass at i=0 clears both slots, and the pass at i=2 then sees
    // null and skips it.
    for (unsigned int k = i; k < pList->getSize(); ++k) {
      if ((*pList)[k].pHandler == pHandler) (*pList)[k].pHandler = nullptr;
    }
    delete pHandler;
  }
  delete pList;
}

bool Serializer::isSerializerAvailable() {
  GlobalLock lock;
  return _pHandlerList != nullptr;
}

bool Serializer::registerHandler(const SerializeHandler* pHandler, const char* pExtension) {
  KESH_ASSERT(pExtension && ( strlen( pExtension ) < 4 ));
  // The check runs again at run time because the assertion may be compiled out; the call returns
  // false when the registry does not exist.
  if (!isShortExtension(pExtension) || pHandler == nullptr) return false;
  GlobalLock lock;
  if (_pHandlerList == nullptr) return false;
  Handler entry;
  // The entry is zeroed first so that the copied characters, at most 3 of them, are followed by a
  // terminator.
  std::memset(&entry, 0, sizeof(entry));
  std::memcpy(entry.extension, pExtension, std::strlen(pExtension));
  entry.pHandler = pHandler;
  // The same extension can be appended twice; lookups return the first slot that still has a
  // handler, so the earlier registration wins.
  _pHandlerList->append(entry);
  return true;
}

// The handler is not deleted and its slots are kept, only emptied, so the indices used by
// getHandler stay stable; terminateSerializer then skips those slots, and the handler stays with
// the caller.
void Serializer::unregisterHandler(const SerializeHandler* pHandler) {
  if (pHandler == nullptr) return;
  GlobalLock lock;
  if (_pHandlerList == nullptr) return;
  for (unsigned int i = 0; i < _pHandlerList->getSize(); ++i) {
    if ((*_pHandlerList)[i].pHandler == pHandler) (*_pHandlerList)[i].pHandler = nullptr;
  }
}

const SerializeHandler* Serializer::getHandlerByExtension(const char* pExtension) {
  KESH_ASSERT(pExtension && ( strlen( pExtension ) < 4 ));
  if (pExtension == nullptr) return nullptr;
  // An extension longer than 3 characters can match no entry and goes straight to the report.
  if (isShortExtension(pExtension)) {
    GlobalLock lock;
    if (_pHandlerList != nullptr) {
      for (unsigned int i = 0; i < _pHandlerList->getSize(); ++i) {
        const Handler& entry = (*_pHandlerList)[i];
        if (entry.pHandler != nullptr && std::strcmp(entry.extension, pExtension) == 0) return entry.pHandler;
      }
    }
  }
  // The report is debug output (level 3): a program's standard output stays its own, and the
  // callers say what failed at error level.
  dprintf(3, "not found '%s' handler\n", pExtension);
  dprintf(3, "dump All Handler\n");
  // The lock is taken a second time for the dump because the one in the lookup ended with its
  // block.
  GlobalLock lock;
  if (_pHandlerList != nullptr) {
    for (unsigned int i = 0; i < _pHandlerList->getSize(); ++i) {
      const Handler& entry = (*_pHandlerList)[i];
      if (entry.pHandler != nullptr) dprintf(3, " '%s'\n", entry.extension);
    }
  }
  return nullptr;
}

int Serializer::getNumHandler() {
  GlobalLock lock;
  // This is the number of slots, including emptied ones; it is 0 when the registry does not exist.
  return _pHandlerList != nullptr ? static_cast<int>(_pHandlerList->getSize()) : 0;
}

const SerializeHandler* Serializer::getHandler(int id) {
  GlobalLock lock;
  // Out-of-range ids, a missing registry and emptied slots all give null.
  if (_pHandlerList == nullptr || id < 0 || id >= static_cast<int>(_pHandlerList->getSize())) return nullptr;
  return (*_pHandlerList)[static_cast<unsigned int>(id)].pHandler;
}

const char* Serializer::getHandlerExtension(int id) {
  GlobalLock lock;
  KESH_ASSERT(_pHandlerList != 0);
  if (_pHandlerList == nullptr) return nullptr;
  KESH_ASSERT(id >= 0 && id < (int)_pHandlerList->getSize());
  if (id < 0 || id >= static_cast<int>(_pHandlerList->getSize())) return nullptr;
  // The extension is returned even for an emptied slot, so callers pair it with getHandler.
  return (*_pHandlerList)[static_cast<unsigned int>(id)].extension;
}

// ---- names -----------------------------------------------------------------------------------

bool Serializer::getExtension(char* buffer, unsigned int size, const char* name) {
  KESH_ASSERT(buffer != 0 && name != 0);
  if (name == nullptr) return copyText(buffer, size, "", 0);
  // Only the last dot counts: "scene.lzw.tvb" gives "tvb", and a name with no dot gives an empty
  // text while the call still returns true.
  const char* dot = std::strrchr(name, '.');
  if (dot == nullptr) return copyText(buffer, size, "", 0);
  return copyText(buffer, size, dot + 1, std::strlen(dot + 1));
}

bool Serializer::getBody(char* buf, unsigned int size, const char* name) {
  KESH_ASSERT(buf != 0 && name != 0);
  // As elsewhere, the run-time check stands in for an assertion that may be compiled out.
  if (name == nullptr) return copyText(buf, size, "", 0);
  const char* start = name;
  for (const char* p = name; *p != '\0'; ++p) {
    // The body starts after the last slash or backslash, and ends at the first dot after that
    // point: "data\\scene.lzw.tvb" gives "scene".
    if (*p == '/' || *p == '\\') start = p + 1;
  }
  const char* end = std::strchr(start, '.');
  const size_t length = end != nullptr ? static_cast<size_t>(end - start) : std::strlen(start);
  return copyText(buf, size, start, length);
}

const SerializeHandler* Serializer::_findHandler(const char* name, char (&extension)[4]) {
  extension[0] = '\0';
  char full[256];
  if (name == nullptr || !getExtension(full, sizeof(full), name)) {
    // The name itself is not printed when its extension is too long for the 256-byte buffer.
    dprintf(3, "not found '%s' handler\n", name != nullptr ? "(too long)" : "(null)");
    return nullptr;
  }
  // The copy is cut to 3 characters for messages: "x.abcd" gives "abc" here, and the full "abcd"
  // is then refused by the check below.
  const size_t length = std::strlen(full) < 3 ? std::strlen(full) : 3;
  std::memcpy(extension, full, length);  // cut to 3 characters for the diagnoses
  extension[length] = '\0';
  if (!isShortExtension(full)) {
    // No entry holds more than 3 characters: the registry's report without its assertion.
    dprintf(3, "not found '%s' handler\n", full);
    return nullptr;
  }
  // Only an extension of at most 3 characters reaches this point, so the lookup's assertion holds.
  return getHandlerByExtension(full);
}

// ---- a serializer ----------------------------------------------------------------------------

Serializer::Serializer()
    : _pDatabase(KESH_NEW("(ObjectDatabase by Serializer)") ObjectDatabase),
      _pProgressCallback(nullptr),
      _pProgressContext(nullptr),
      _bOwnStream(false),
      _bHeaderPending(false),
      _pProcessor(nullptr),
      _pStream(nullptr) {
  // Both names start out empty so that a failure report before any load prints nothing stale.
  _loadName[0] = '\0';
  _loadFormat[0] = '\0';
}

Serializer::~Serializer() {
  // The pending load is released first, so a stream the serializer owns and the processor are
  // freed before the database.
  _releaseLoad();
  delete _pDatabase;
}

void Serializer::setDatabase(ObjectDatabase* pDatabase) {
  // Passing the current database does nothing, which keeps it from deleting itself; any other
  // value deletes the old one and takes ownership, and null leaves no database.
  if (pDatabase == _pDatabase) return;
  delete _pDatabase;
  _pDatabase = pDatabase;
}

void Serializer::setProgressCallback(ProgressCallback pCallback, void* pContext) {
  _pProgressCallback = pCallback;
  _pProgressContext = pContext;
}

void Serializer::appendReferenceDatabase(const ObjectDatabase* pDatabase) {
  // A database already in the list is not added again.
  for (unsigned int i = 0; i < _referenceDatabases.getSize(); ++i) {
    if (_referenceDatabases[i] == pDatabase) return;
  }
  _referenceDatabases.append(pDatabase);
}

bool Serializer::removeReferenceDatabase(const ObjectDatabase* pDatabase) {
  bool found = false;
  for (unsigned int i = 0; i < _referenceDatabases.getSize(); ++i) {
    if (_referenceDatabases[i] == pDatabase) {
      // The slot is emptied, not removed, so the list keeps its size and resolve still passes the
      // empty slot.
      _referenceDatabases[i] = nullptr;
      found = true;
    }
  }
  return found;
}

void Serializer::clearReferenceDatabase() { _referenceDatabases.setSize(0); }

Stream* Serializer::createStreamChain(const char* name, bool write, Stream* base) {
  KESH_ASSERT(isSerializerAvailable());
  char extension[4];
  const SerializeHandler* pHandler = _findHandler(name, extension);
  if (pHandler == nullptr) {
    char full[256];
    getExtension(full, sizeof(full), name != nullptr ? name : "");
    // The extension is taken again at full length, because the copy filled in by _findHandler is
    // cut to 3 characters.
    diagnosis(kesh::kERROR, "Serializer : Don't know how to handle <.%s>.\n", full);
    reportRegisteredExtensions(name);
    return nullptr;
  }
  return pHandler->createStream(name, write, base);
}

// ---- saving ----------------------------------------------------------------------------------

bool Serializer::serialize(Object* pRoot, const char* name, const char* pDatabaseName, Stream* pStream) {
  kesh::DiagnosisScope scope;  // repeats of one diagnosis are counted, not printed
  KESH_ASSERT(isSerializerAvailable());
  char extension[4];
  const SerializeHandler* pHandler = _findHandler(name, extension);
  const char* fileName = name != nullptr ? name : "(null)";
  // A database removed by a failed load or by setDatabase(nullptr) is replaced before it is named.
  if (_pDatabase == nullptr) _pDatabase = KESH_NEW("(ObjectDatabase by Serializer)") ObjectDatabase;
  // The database name comes from the argument first, then from a name it already has, and only
  // then from the file's body: "out/level1.tvb" gives "level1". This runs before the handler
  // check, so a refused save still renames the database.
  if (pDatabaseName != nullptr) {
    _pDatabase->setDatabaseName(pDatabaseName);
  } else if (*_pDatabase->getDatabaseName() == '\0' && name != nullptr) {
    char body[256];
    if (getBody(body, sizeof(body), name)) _pDatabase->setDatabaseName(body);
  }
  if (pHandler == nullptr) {
    diagnosis(kesh::kERROR, "Serializer : cannot save [%s]: no handler for its extension.\n", fileName);
    reportRegisteredExtensions(name);
    return false;
  }

  // Without a stream of the caller's the file is replaced only by a complete save.
  FileStream* pFile = nullptr;
  Stream* pChain = pStream;
  if (pChain == nullptr) {
    pFile = KESH_NEW("(FileStream by Serializer)") FileStream;
    // The file is opened for replacement; the existing file is replaced only when commit succeeds
    // below.
    if (!pFile->openReplacing(name)) {
      diagnosis(kesh::kERROR, "Serializer : cannot open [%s] for writing (%s).\n", fileName, std::strerror(errno));
      delete pFile;
      return false;
    }
    // The chain is built on top of the already open file; with no compression it is the file
    // stream itself.
    pChain = pHandler->createStream(name, true, pFile);
    if (pChain == nullptr) {
      diagnosis(kesh::kERROR, "Serializer : no stream chain for [%s] <.%s>.\n", fileName, extension);
      delete pFile;
      return false;
    }
  }
  // The caller's stream is used unchanged and stays the caller's.
  ChunkProcessor* pProcessor = pHandler->createChunkProcessor();

  bool result = false;
  bool bCancelled = false;
  // A handler that gives no processor leaves the result false, and the general failure message is
  // printed below.
  if (pProcessor != nullptr) {
    pProcessor->setProgressCallback(_pProgressCallback, _pProgressContext);
    // The root and the objects reachable from it are added to the database, which may already hold
    // other objects.
    if (pRoot != nullptr) _pDatabase->addObjectRecursive(pRoot);
    const Object* pTop = _pDatabase->getRootObject();
    if (pTop != nullptr && pTop->getClassName() != nullptr) {
      _pDatabase->setMetaInfo(ObjectDatabase::kMETA_ROOTCLASS, pTop->getClassName());
    }
    const String depend = _pDatabase->generateDependMetaString();
    if (depend.getLength() != 0) _pDatabase->setMetaInfo(ObjectDatabase::kMETA_DEPEND, depend.get());
    // The format's own limit: what its wide form addresses, or its original form's 22,767
    // objects where the program switched the wide form off. One report a refusal: a full object
    // table reported itself.
    if (_pDatabase->isOverflowed() || _pDatabase->getNumObjects() > pProcessor->getMaxObjects()) {
      // An overflowed database has already reported itself, so only the count check adds a message
      // here.
      if (!_pDatabase->isOverflowed())
        diagnosis(kesh::kERROR, "Serializer : cannot serialize. [too many objects]\n");
    } else {
      result = pProcessor->write(pChain, _pDatabase);
      bCancelled = pProcessor->isCancelled();
    }
  }
  delete pProcessor;

  if (pFile != nullptr) {
    // The adapters emit their last bytes on flush; the file takes the target's place only when
    // every byte went out and the file closed without error.
    if (result) {
      // The flush comes before the state check, so that bytes held back by a compressing adapter
      // are counted in the result.
      pChain->flush();
      result = pChain->getStreamState() == Stream::kREADY && pChain->isAvailable() && pFile->commit();
    }
    // An adapter owns the file beneath it, so deleting the top of the chain also deletes the file;
    // an uncommitted file is deleted without taking the target's place.
    if (pChain != pFile) {
      delete pChain;  // owns the file stream
    } else {
      delete pFile;
    }
  }
  // A cancel was reported by the processor, once.
  if (!result && !bCancelled) diagnosis(kesh::kERROR, "Serializer : cannot save [%s] as <.%s>.\n", fileName, extension);
  return result;
}

// ---- loading ---------------------------------------------------------------------------------

void Serializer::_releaseLoad() {
  if (_pProcessor != nullptr) {
    delete _pProcessor;
    _pProcessor = nullptr;
  }
  // Only a stream this serializer built is deleted; a caller's stream is just forgotten.
  if (_bOwnStream) delete _pStream;
  _pStream = nullptr;
  _bOwnStream = false;
  // Clearing the flag ends any header-only load, so the next call starts a new load.
  _bHeaderPending = false;
}

void Serializer::_reportLoadFailure() const {
  diagnosis(kesh::kERROR, "Serializer : cannot load [%s] as <.%s>.\n", _loadName, _loadFormat);
}

bool Serializer::_prepareFile(const char* name, Stream* pStream) {
  _releaseLoad();
  // This deletes the database of any earlier load, including one returned by a header-only read.
  setDatabase(nullptr);  // no database until the load succeeds
  std::snprintf(_loadName, sizeof(_loadName), "%s", name != nullptr ? name : "(null)");
  char extension[4];
  const SerializeHandler* pHandler = _findHandler(name, extension);
  std::snprintf(_loadFormat, sizeof(_loadFormat), "%s", extension);
  if (pHandler == nullptr) {
    diagnosis(kesh::kERROR, "Serializer : cannot load [%s]: no handler for its extension.\n", _loadName);
    reportRegisteredExtensions(name);
    return false;
  }
  _pStream = pStream;
  if (_pStream == nullptr) {
    // A clear word for what cannot be read, before a stream is made of it.
    const kesh::FileSystem::PathKind kind = kesh::FileSystem::getPathKind(name);
    // The path is checked before a stream is made, so a missing file and a directory each get
    // their own message.
    if (kind == kesh::FileSystem::kPATH_NONE) {
      diagnosis(kesh::kERROR, "Serializer : cannot load [%s]: no such file.\n", _loadName);
      return false;
    }
    if (kind == kesh::FileSystem::kPATH_DIRECTORY) {
      diagnosis(kesh::kERROR, "Serializer : cannot load [%s]: it is a directory.\n", _loadName);
      return false;
    }
    _pStream = pHandler->createStream(name, false, nullptr);
    if (_pStream == nullptr) {
      diagnosis(kesh::kERROR, "Serializer : cannot open [%s] for reading (%s).\n", _loadName, std::strerror(errno));
      return false;
    }
    _bOwnStream = true;
    // The stream is already owned at this point, so the caller's _releaseLoad frees it along with
    // the rest.
    if (kind == kesh::FileSystem::kPATH_REGULAR && getFileSize(name) == 0) {
      diagnosis(kesh::kERROR, "Serializer : cannot load [%s]: the file is empty.\n", _loadName);
      return false;  // the caller releases the stream
    }
  }
  _pProcessor = pHandler->createChunkProcessor();
  if (_pProcessor == nullptr) {
    diagnosis(kesh::kERROR, "Serializer : no processor for <.%s>.\n", _loadFormat);
    _releaseLoad();
    return false;
  }
  // The processor is told the stream's size, as with the memory buffer below, so it can measure a
  // payload against it.
  _pProcessor->hintStreamSize(_pStream->getStreamSize());
  _pProcessor->setProgressCallback(_pProgressCallback, _pProgressContext);
  return true;
}

bool Serializer::_prepareMemory(const unsigned char* buffer, unsigned int size, BUFFER_TYPE type) {
  _releaseLoad();
  setDatabase(nullptr);
  std::snprintf(_loadName, sizeof(_loadName), "memory buffer of %u bytes", size);
  std::snprintf(_loadFormat, sizeof(_loadFormat), "%s", "?");
  KESH_ASSERT(buffer != 0 || size == 0);
  // At least 5 bytes are needed: 4 for the magic number and one more, so a 4-byte buffer is
  // refused.
  if (buffer == nullptr || size <= 4) {
    diagnosis(kesh::kERROR, "Serializer : a memory buffer of %u bytes holds no object stream.\n",
              buffer == nullptr ? 0u : size);
    return false;
  }
  if (type == kBUFFER_AUTO) {
    unsigned int magic = 0;
    // The magic number is copied rather than read in place, so an unaligned buffer is read without
    // trouble.
    std::memcpy(&magic, buffer, 4);
    // The binary magic is checked first; only a buffer without it is tested as XML.
    if (ChunkProcessorBinary::isMagicNumber(magic)) {
      type = kBUFFER_BINARY;
    } else if (ObjectStreamFormat::looksLikeXML(buffer, size)) {
      type = kBUFFER_XML;
    } else {
      diagnosis(kesh::kERROR, "Serializer : the %s is neither a binary object stream nor an XML document.\n",
                _loadName);
      return false;
    }
  }
  if (type == kBUFFER_BINARY) {
    std::snprintf(_loadFormat, sizeof(_loadFormat), "%s", "binary");
    _pProcessor = KESH_NEW("(ChunkProcessorBinary by Serializer)") ChunkProcessorBinary;
  } else if (type == kBUFFER_XML) {
    std::snprintf(_loadFormat, sizeof(_loadFormat), "%s", "tvx");
    // The XML processor comes from the handler registered for XML documents.
    const SerializeHandler* pHandler = getHandlerByExtension("tvx");
    // With no handler registered for "tvx", the processor stays null and the load is refused.
    if (pHandler != nullptr) _pProcessor = pHandler->createChunkProcessor();
    if (_pProcessor == nullptr) {
      diagnosis(kesh::kERROR, "Serializer : no XML processor for the %s.\n", _loadName);
      return false;
    }
  } else {
    diagnosis(kesh::kERROR, "Serializer : unknown buffer type %d.\n", static_cast<int>(type));
    return false;
  }
  MemoryStream* pMemory = KESH_NEW("(MemoryStream by Serializer)") MemoryStream;
  // The memory stream reads the caller's buffer, so the buffer must outlive the load.
  pMemory->initializeReadBuffer(buffer, size);
  _pStream = pMemory;
  _bOwnStream = true;
  // The size is known: the reader can refuse a payload larger than the buffer at once.
  _pProcessor->hintStreamSize(size);
  _pProcessor->setProgressCallback(_pProgressCallback, _pProgressContext);
  return true;
}

Object* Serializer::_finishLoad() {
  Object* pRoot = nullptr;
  if (_pStream != nullptr && _pProcessor != nullptr) {
    // After a header-only read the processor fills (or, failing, destroys) that database.
    if (_bHeaderPending) _pDatabase = nullptr;
    _bHeaderPending = false;
    _pDatabase = _pProcessor->parse(_pStream);
    if (_pDatabase != nullptr) {
      // The root is resolved against the reference databases and linked before the stream and
      // processor are released.
      pRoot = resolve();
    } else if (!_pProcessor->isCancelled()) {
      // A cancel was reported by the processor, once.
      _reportLoadFailure();
    }
  }
  // The stream and processor are released on every path; the database stays with the serializer.
  _releaseLoad();
  return pRoot;
}

Object* Serializer::deserialize(const char* name, Stream* pStream) {
  kesh::DiagnosisScope scope;
  KESH_ASSERT(isSerializerAvailable());
  // A pending header-only load continues, and `name` is ignored; only the stream it was opened on,
  // or null, may be passed.
  if (_bHeaderPending) {
    KESH_ASSERT(pStream == 0 || pStream == _pStream);
    if (pStream != nullptr && pStream != _pStream) {
      diagnosis(kesh::kERROR, "Serializer : the load of [%s] continues on another stream.\n", _loadName);
      _releaseLoad();
      // The header database is deleted together with the aborted load.
      setDatabase(nullptr);
      return nullptr;
    }
  } else if (!_prepareFile(name, pStream)) {
    _releaseLoad();
    return nullptr;
  }
  return _finishLoad();
}

ObjectDatabase* Serializer::deserializeHeaderOnly(const char* name, Stream* pStream) {
  kesh::DiagnosisScope scope;
  KESH_ASSERT(isSerializerAvailable());
  // A failed preparation goes through _readHeaderOnly, which releases it.
  return _readHeaderOnly(_prepareFile(name, pStream));
}

Object* Serializer::deserializeFromMemory(const unsigned char* buffer, unsigned int size, BUFFER_TYPE type) {
  kesh::DiagnosisScope scope;
  KESH_ASSERT(isSerializerAvailable());
  // While a header-only load is pending, the buffer arguments are ignored and that load is
  // finished.
  if (!_bHeaderPending && !_prepareMemory(buffer, size, type)) {
    _releaseLoad();
    return nullptr;
  }
  return _finishLoad();
}

ObjectDatabase* Serializer::deserializeFromMemoryHeaderOnly(const unsigned char* buffer, unsigned int size,
                                                            BUFFER_TYPE type) {
  kesh::DiagnosisScope scope;
  KESH_ASSERT(isSerializerAvailable());
  return _readHeaderOnly(_prepareMemory(buffer, size, type));
}

ObjectDatabase* Serializer::_readHeaderOnly(bool bPrepared) {
  if (!bPrepared) {
    _releaseLoad();
    return nullptr;
  }
  // The header database becomes the serializer's own database and stays pending until a
  // deserialize call finishes it.
  _pDatabase = _pProcessor->parseHeaderOnly(_pStream);
  if (_pDatabase == nullptr) {
    if (!_pProcessor->isCancelled()) _reportLoadFailure();
    _releaseLoad();
    return nullptr;
  }
  // The pointer returned here is still owned by this serializer, which deletes it on the next load
  // or with setDatabase.
  _bHeaderPending = true;
  return _pDatabase;
}

Object* Serializer::resolve() {
  if (_pDatabase == nullptr) return nullptr;
  const unsigned int count = _referenceDatabases.getSize();
  if (count != 0) {
    // The count includes slots emptied by removeReferenceDatabase, and the database is given a
    // copy of that list.
    Extensible<const ObjectDatabase*, 64> copy(_referenceDatabases);
    _pDatabase->resolve(copy.getPtr(0), static_cast<int>(count));
  }
  Object* pRoot = _pDatabase->getRootObject();
  // The root is linked only after references have been resolved, and a database without a root
  // gives null.
  if (pRoot != nullptr) pRoot->link();
  return pRoot;
}

}  // namespace torvane
