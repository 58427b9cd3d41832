#include "programs/peer/src/EndProcess.h"

#include <cstdio>
#include <cstdlib>

void EndProcessAtOnce(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}
