#include "tests/module/FakeDestAppName.h"

#include "kiv.h"

#include <string>

namespace {

// Host thread only: the module reads the name while it loads.
bool hasName = false;
std::string name;

}  // namespace

void SetFakeDestAppName(const char* text) {
  hasName = text != nullptr;
  name = hasName ? text : "";
}

extern "C" const char* kivGetDestAppName(void) { return hasName ? name.c_str() : nullptr; }
