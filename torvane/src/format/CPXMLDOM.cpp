// CPXMLDOM.cpp - the value stack of one XML write or read, text conversion and the start and end
// of the XML library.
#include "format/CPXMLDOM.h"

#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/TransService.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLString.hpp>

#include <cstring>

namespace torvane {

namespace {

// Initialisations made through initializeLibrary; read and changed under the platform lock.
int s_nLibraryUsers = 0;

// A character that XML 1.0 documents cannot carry, not even escaped.
inline bool isForbidden(XMLCh c) {
  // Refuses the C0 control characters except tab (0x09), line feed (0x0A) and carriage return
  // (0x0D), and the two noncharacters U+FFFE and U+FFFF; for example 0x0B is refused and 0x09
  // passes.
  return (c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D) || c == 0xFFFE || c == 0xFFFF;
}

}  // namespace

// Library texts are arrays of 16-bit characters, so the names are spelled out unit by unit with an
// explicit terminator.
const XMLCh CPXMLDOM::kTagP[] = {'p', 0};
const XMLCh CPXMLDOM::kAttrType[] = {'t', 'y', 'p', 'e', 0};

CPXMLDOM::CPXMLDOM()
    : _pImplementation(nullptr),
      _pDocument(nullptr),
      _pElemHeader(nullptr),
      _pElemBody(nullptr),
      _pElemCurrentObject(nullptr),
      _pElemCurrentField(nullptr),
      _level(0),
      _bWrite(false) {
  // Every level starts with a null element and cursor; beginValues then sets level 0 before any
  // push.
  memset(_stack, 0, sizeof(_stack));
}

CPXMLDOM::~CPXMLDOM() {}

void CPXMLDOM::beginValues(bool bWrite, xercesc::DOMElement* pRoot) {
  KESH_ASSERT(_level == 0);
  // The stack restarts at level 0 whatever the assertion found.
  _level = 0;
  _bWrite = bWrite;
  // The cursor is cleared so that the first read below level 0 starts at the root's first child.
  _stack[0].pElem = pRoot != nullptr ? pRoot : _pElemCurrentField;
  _stack[0].pCursor = nullptr;
}

bool CPXMLDOM::pushLevel() {
  // With 16 slots and level 0 taken, at most 15 pushes succeed.
  KESH_ASSERT(_level < kN_STACK - 1);
  if (_level >= kN_STACK - 1) return false;
  ++_level;
  Level& level = _stack[_level];
  // A fresh level has consumed nothing, so its own reads start at its first child.
  level.pCursor = nullptr;
  if (_bWrite) {
    // Writing needs _pDocument set before the first push; the new "p" goes after any value already
    // appended to the parent.
    level.pElem = _pDocument->createElement(kTagP);
    _stack[_level - 1].pElem->appendChild(level.pElem);
  } else {
    // Reading leaves the element null until findNextValue finds one.
    level.pElem = nullptr;
  }
  return true;
}

void CPXMLDOM::popLevel() {
  KESH_ASSERT(_level > 0);
  // The parent's cursor is kept, so the next findNextValue continues after the value just closed.
  if (_level > 0) --_level;
}

bool CPXMLDOM::findNextValue() {
  KESH_ASSERT(!_bWrite);
  KESH_ASSERT(_level > 0);
  if (_bWrite || _level <= 0) return false;
  Level& parent = _stack[_level - 1];
  xercesc::DOMNode* pNode = nullptr;
  if (parent.pCursor != nullptr) {
    pNode = parent.pCursor->getNextSibling();
  } else if (parent.pElem != nullptr) {
    pNode = parent.pElem->getFirstChild();
  }
  // Text, comments and elements of other names are skipped. For example, with children text, p,
  // text, p: the first call returns the first "p", the second returns the second, and the third
  // returns false and clears the cursor, so a fourth would start again at the first child.
  for (; pNode != nullptr; pNode = pNode->getNextSibling()) {
    if (pNode->getNodeType() == xercesc::DOMNode::ELEMENT_NODE &&
        xercesc::XMLString::equals(pNode->getNodeName(), kTagP)) {
      break;
    }
  }
  // The cast holds because the loop stops only on an element node or at null.
  _stack[_level].pElem = static_cast<xercesc::DOMElement*>(pNode);
  _stack[_level].pCursor = nullptr;
  parent.pCursor = pNode;
  return pNode != nullptr;
}

// ---- texts --------------------------------------------------------------------------------------

const XMLCh* CPXMLDOM::_toXML(const char* text, Extensible<XMLCh, 64>& buffer) {
  if (text == nullptr) text = "";
  const size_t n = strlen(text);
  // The buffer size must fit its 32-bit count: with 2-byte characters, n must stay under
  // 0x3FFFFFF8.
  if (n >= 0x7FFFFFF0u / sizeof(XMLCh)) return nullptr;
  buffer.setSize(static_cast<unsigned int>(n) + 1);
  XMLCh* out = buffer.getPtr(0);
  size_t i = 0;
  // Plain ASCII, the common case, is widened in place.
  for (; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // On the first byte of 0x80 or above, the whole text, not only the rest, goes to the
    // transcoder.
    if (c >= 0x80) break;
    if (isForbidden(c)) return nullptr;
    out[i] = c;
  }
  if (i == n) {
    out[n] = 0;
    return out;
  }
  // Anything else goes through the library's UTF-8 transcoder, which refuses malformed input.
  try {
    xercesc::TranscodeFromStr wide(reinterpret_cast<const XMLByte*>(text), n, "UTF-8");
    const XMLCh* p = wide.str();
    const XMLSize_t length = wide.length();
    // The result may be shorter than n, since one character of two to four UTF-8 bytes becomes one
    // or two 16-bit units.
    buffer.setSize(static_cast<unsigned int>(length) + 1);
    out = buffer.getPtr(0);
    for (XMLSize_t k = 0; k < length; ++k) {
      // Checked again after conversion, where U+FFFE and U+FFFF can first appear.
      if (isForbidden(p[k])) return nullptr;
      out[k] = p[k];
    }
    out[length] = 0;
    return out;
  } catch (...) {
    return nullptr;
  }
}

const XMLCh* CPXMLDOM::toXML(const char* text) { return _toXML(text, _xmlText); }

// Its own buffer, so that its result stays valid across a toXML call.
const XMLCh* CPXMLDOM::toXML2(const char* text) { return _toXML(text, _xmlText2); }

const char* CPXMLDOM::fromXML(const XMLCh* text) { return _fromXML(text, _localText); }

const char* CPXMLDOM::nameFromXML(const XMLCh* text) { return _fromXML(text, _localName); }

const char* CPXMLDOM::_fromXML(const XMLCh* text, Extensible<char, 64>& _localText) {
  // A null text gives a static "", not the buffer.
  if (text == nullptr) return "";
  const XMLSize_t n = xercesc::XMLString::stringLen(text);
  if (n >= 0x7FFFFFF0u) return nullptr;
  _localText.setSize(static_cast<unsigned int>(n) + 1);
  char* out = _localText.getPtr(0);
  XMLSize_t i = 0;
  for (; i < n; ++i) {
    // Any unit of 0x80 or above sends the whole text through the transcoder.
    if (text[i] >= 0x80) break;
    out[i] = static_cast<char>(text[i]);
  }
  if (i == n) {
    out[n] = 0;
    return out;
  }
  try {
    xercesc::TranscodeToStr narrow(text, n, "UTF-8");
    const XMLSize_t length = narrow.length();
    // UTF-8 can take up to three bytes per 16-bit unit, so the output length is checked again.
    if (length >= 0x7FFFFFF0u) return nullptr;
    _localText.setSize(static_cast<unsigned int>(length) + 1);
    out = _localText.getPtr(0);
    memcpy(out, narrow.str(), length);
    out[length] = 0;
    return out;
  } catch (...) {
    return nullptr;
  }
}

const XMLCh* CPXMLDOM::textOf(const xercesc::DOMElement* pElem) {
  // Returned for a null element or one without children, so callers never receive null.
  static const XMLCh kEmpty[] = {0};
  if (pElem == nullptr) return kEmpty;
  const xercesc::DOMNode* pChild = pElem->getFirstChild();
  if (pChild == nullptr) return kEmpty;
  // Exactly one text or CDATA child is returned as the node's own value; mixed or nested content
  // goes through getTextContent.
  if (pChild->getNextSibling() == nullptr &&
      (pChild->getNodeType() == xercesc::DOMNode::TEXT_NODE ||
       pChild->getNodeType() == xercesc::DOMNode::CDATA_SECTION_NODE)) {
    const XMLCh* p = pChild->getNodeValue();
    return p != nullptr ? p : kEmpty;
  }
  const XMLCh* p = pElem->getTextContent();
  return p != nullptr ? p : kEmpty;
}

// ---- the XML library ----------------------------------------------------------------------------

bool CPXMLDOM::initializeLibrary() {
  bool bStarted = false;
  kesh::Platform::lock();
  try {
    xercesc::XMLPlatformUtils::Initialize();
    // Counted only after Initialize returns without throwing, so a failed start leaves the count
    // unchanged.
    ++s_nLibraryUsers;
    bStarted = true;
  } catch (const xercesc::XMLException&) {
  } catch (...) {
  }
  // Unlocked after both catch clauses on every path; the diagnosis is printed outside the lock.
  kesh::Platform::unlock();
  if (!bStarted) diagnosis(kesh::kERROR, "ChunkProcessorXML : the XML library did not start.\n");
  return bStarted;
}

void CPXMLDOM::terminateLibrary() {
  kesh::Platform::lock();
  KESH_ASSERT(s_nLibraryUsers > 0);
  // A count of zero makes the call do nothing, so no Terminate runs for an initialisation not
  // counted here.
  if (s_nLibraryUsers > 0) {
    --s_nLibraryUsers;
    xercesc::XMLPlatformUtils::Terminate();
  }
  kesh::Platform::unlock();
}

int CPXMLDOM::getLibraryUsers() {
  kesh::Platform::lock();
  // Read under the lock; the value can change as soon as the lock is released.
  const int n = s_nLibraryUsers;
  kesh::Platform::unlock();
  return n;
}

}  // namespace torvane
