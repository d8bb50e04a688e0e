// CPXMLDOM.h - CPXMLDOM, the state of one XML object-document write or read.
//
// The XML format processor creates one record per write or read. It holds the document (built
// by the writer, parsed by the reader), the elements of the header, the body, the object and the
// field being processed, and a stack of value levels through which PrimitiveOperatorXML adds or
// consumes value elements ("p"): level 0 is the element under which the values of one field lie,
// each opened value is one level further down (an Image is two levels: "Image" holding
// "rawdata"). Reading, each level keeps a cursor on the last value element consumed below it, so
// consecutive reads return consecutive value elements.
//
// The record also owns the scratch buffers that convert texts between the program's
// characters (UTF-8) and the XML library's 16-bit characters, so that converting a value costs no
// allocation once the buffers have grown.
//
// The XML library is initialised and terminated only through initializeLibrary and
// terminateLibrary, under the platform lock. The library counts its own initialisations, so any
// number of processors, and other users of the library in the same process, may hold it at once;
// the calls made from here are counted as well (getLibraryUsers).
//
// Private to the object library: only the format sources include it.
#pragma once

#include <torvane/Core.h>
#include <torvane/Extensible.h>

#include <xercesc/dom/DOM.hpp>

namespace torvane {

class CPXMLDOM : public Core {
 public:
  enum { kN_STACK = 16 };  // level 0 and at most 15 value levels below it

  struct Level {
    xercesc::DOMElement* pElem;  // element of the level; null when its value was not found
    xercesc::DOMNode* pCursor;   // reading: last value element consumed directly below
  };

  CPXMLDOM();
  // Leaves the document alone: it belongs to whoever created or parsed it.
  ~CPXMLDOM();

  // Resets the value stack to level 0 on `pRoot` (on _pElemCurrentField for null), in write or
  // read mode. Requires level 0 ("_level == 0").
  void beginValues(bool bWrite, xercesc::DOMElement* pRoot);
  // Opens the next level; writing, it appends a new "p" element to the level above. False (no
  // change) when the stack is full; that is a fault of the encoder ("_level < kN_STACK - 1").
  bool pushLevel();
  // Closes the current level ("_level > 0").
  void popLevel();
  // Reading: finds the next "p" element below the parent level (after its cursor), makes it the
  // current level's element and the parent's cursor; false (both cleared) when there is none.
  bool findNextValue();

  // ---- texts ------------------------------------------------------------------------------------
  // `text` (UTF-8, zero-terminated) as library characters in a scratch buffer that stays valid
  // until the next call; null for a text that is no valid UTF-8 or holds a character that XML
  // cannot carry (control characters other than tab, line feed, carriage return).
  const XMLCh* toXML(const char* text);
  // A second scratch buffer, for building an element with a name and a value at once.
  const XMLCh* toXML2(const char* text);
  // `text` of the library as UTF-8 in a scratch buffer valid until the next call; null when it
  // cannot be converted. A null text gives "".
  const char* fromXML(const XMLCh* text);
  // The same into a buffer of its own, for a name that must outlive the texts read after it.
  const char* nameFromXML(const XMLCh* text);
  // The text content of an element: its single text child without copying when it has one,
  // otherwise everything below it concatenated. Never null.
  static const XMLCh* textOf(const xercesc::DOMElement* pElem);

  // ---- the XML library ----------------------------------------------------------------------------
  // Initialises the library under the platform lock; false after a diagnosis at error level
  // when it cannot start (then terminateLibrary must not be called).
  static bool initializeLibrary();
  // Ends one initialisation under the platform lock.
  static void terminateLibrary();
  // Initialisations made through initializeLibrary that are still in force.
  static int getLibraryUsers();

  // Element and attribute names, as library texts.
  static const XMLCh kTagP[];
  static const XMLCh kAttrType[];

  xercesc::DOMImplementation* _pImplementation;
  xercesc::DOMDocument* _pDocument;
  xercesc::DOMElement* _pElemHeader;
  xercesc::DOMElement* _pElemBody;
  xercesc::DOMElement* _pElemCurrentObject;
  xercesc::DOMElement* _pElemCurrentField;
  Level _stack[kN_STACK];
  int _level;
  bool _bWrite;

 private:
  static const XMLCh* _toXML(const char* text, Extensible<XMLCh, 64>& buffer);
  static const char* _fromXML(const XMLCh* text, Extensible<char, 64>& buffer);

  Extensible<XMLCh, 64> _xmlText;
  Extensible<XMLCh, 64> _xmlText2;
  Extensible<char, 64> _localText;
  Extensible<char, 64> _localName;
};

}  // namespace torvane
