// FormatTestSupport.h - the fixture and helpers the tests of the object formats share: a fresh
// registry per test with the test's classes, the diagnoses of the test recorded, the values of
// an object of a class with a field of every kind (FieldKindsTestSupport.h).
//
// The fixture builds on RegistryTest (ObjectTestSupport.h): debug output quiet, and a test that
// leaves tracked blocks behind fails. It also registers the object library's own classes
// (SelfRegister::registerAll), then the test's (registerClasses), and records every diagnosis
// instead of printing it, so that a test can look for the error a broken input must produce.
#pragma once

#include <torvane/Object.h>
#include <torvane/SelfRegister.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "torvane/FieldKindsTestSupport.h"
#include "torvane/ObjectTestSupport.h"

namespace torvane_test {

struct Diagnosis {
  kesh::ErrorLevel level;
  std::string text;
};

// The diagnoses recorded since the test started (or the test last cleared them).
inline std::vector<Diagnosis>& diagnoses() {
  static std::vector<Diagnosis> recorded;
  return recorded;
}

inline void recordDiagnosis(kesh::ErrorLevel level, const char* message) {
  diagnoses().push_back({level, message});
}

// Whether a diagnosis at `level` contains `part`.
inline bool hasDiagnosis(kesh::ErrorLevel level, const std::string& part) {
  for (const Diagnosis& d : diagnoses()) {
    if (d.level == level && d.text.find(part) != std::string::npos) return true;
  }
  return false;
}

// Whether a diagnosis at any level contains `part`.
inline bool hasDiagnosis(const std::string& part) {
  for (const Diagnosis& d : diagnoses()) {
    if (d.text.find(part) != std::string::npos) return true;
  }
  return false;
}

class FormatTest : public RegistryTest {
 protected:
  void SetUp() override {
    RegistryTest::SetUp();
    _previous = kesh::Platform::setDiagnosisHandler(recordDiagnosis);
    diagnoses().clear();
    torvane::SelfRegister::registerAll();
    registerClasses();
  }
  void TearDown() override {
    RegistryTest::TearDown();
    kesh::Platform::setDiagnosisHandler(_previous);
  }
  // Registers the test's classes (and so their super classes and libraries).
  virtual void registerClasses() {}

  kesh::DiagnosisHandler _previous = nullptr;
};

// Values of every field of an every-kind object, different for each seed: both signs and the
// high ranges of the integers, a float with a fraction, texts with markup characters, line ends
// and a two-byte UTF-8 character, an empty Image for seed 2, `seed` ints, and a String array
// whose second element is empty.
template <class Item>
void fillEveryKind(Item* p, int seed) {
  p->_s8 = static_cast<signed char>(-seed);
  p->_u8 = static_cast<unsigned char>(200 + seed);
  p->_s16 = static_cast<short>(-1000 * seed);
  p->_u16 = static_cast<unsigned short>(60000 + seed);
  p->_s32 = 100 + seed;
  p->_u32 = 4000000000u + static_cast<unsigned int>(seed);
  p->_sl = -2000000000L + seed;
  p->_ul = 4000000000ul + static_cast<unsigned long>(seed);
  p->_f = 0.25f * static_cast<float>(seed) - 1.0f;
  p->_b = seed % 2 == 1;
  p->_text.format("text <&> \"%d\"\n\r\t \xc3\xa9", seed);
  const unsigned char blob[3] = {1, static_cast<unsigned char>(seed), 0xFF};
  p->_image.set(blob, seed == 2 ? 0 : 3);
  for (int i = 0; i < seed; ++i) p->_ints.append(i * seed - 7);
  p->_names.append(::torvane::String("first"));
  p->_names.append(::torvane::String());
}

}  // namespace torvane_test
