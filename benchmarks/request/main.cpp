// request-benchmark PART [--quick] [MODULE_FOLDER]
//
// The native parts of the request-path benchmark, each printing "key value"
// lines: `raw` (the small round trips over a socket between two processes,
// and the thread hand-offs, through a condition variable and through the
// message loop; `handoff` runs those alone), `channel` (the same round trips
// through the channel's C interface alone, against the running peer),
// `echoes` (the large echoes of both, run in every round beside the Lua ones)
// and `unload` (closing a Lua state with requests pending; needs the folder of
// the module). scripts/benchmark-request.sh runs them and the Lua part together.
#include "benchmarks/request/ChannelRoundTrip.h"
#include "benchmarks/request/MessageLoopHandoff.h"
#include "benchmarks/request/ModuleUnload.h"
#include "benchmarks/request/ThreadHandoff.h"
#ifdef _WIN32
#include "benchmarks/request/RawPipeBaseline.h"
#else
#include "benchmarks/request/RawSocketBaseline.h"
#endif

#include <cstdio>
#include <cstring>
#include <string>

namespace {

int RunRawBaseline(const requestbench::Workload& work, requestbench::Measures measures) {
#ifdef _WIN32
  return requestbench::RunRawPipeBaseline(work, measures);
#else
  return requestbench::RunRawSocketBaseline(work, measures);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: request-benchmark raw|handoff|channel|echoes|unload [--quick] [MODULE_FOLDER]\n");
    return 2;
  }
  const std::string part = argv[1];
  bool quick = false;
  const char* folder = ".";
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      quick = true;
    } else {
      folder = argv[i];
    }
  }
  const requestbench::Workload work = requestbench::WorkloadFor(quick);
  if (part == "raw" || part == "handoff") {
    requestbench::RunThreadHandoff(work);
    requestbench::RunMessageLoopHandoff(work);
    if (part == "handoff") return 0;
    return RunRawBaseline(work, requestbench::Measures::RoundTrips);
  }
#ifdef _WIN32
  // The baseline's echo, started by the `raw` part.
  if (part == "raw-echo" && argc > 2) return requestbench::RunRawPipeEcho(argv[2]);
#endif
  if (part == "channel") return requestbench::RunChannelRoundTrip(work, requestbench::Measures::RoundTrips);
  if (part == "echoes") {
    const int raw = RunRawBaseline(work, requestbench::Measures::LargeEchoes);
    const int channel = requestbench::RunChannelRoundTrip(work, requestbench::Measures::LargeEchoes);
    return raw != 0 ? raw : channel;
  }
  if (part == "unload") return requestbench::RunModuleUnload(work, folder);
  std::fprintf(stderr, "request-benchmark: unknown part %s\n", part.c_str());
  return 2;
}
