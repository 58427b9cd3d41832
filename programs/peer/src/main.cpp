// kiv-peer: plays the destination application of the channel.
//   kiv-peer [--endpoint PATH] HANDLER.lua
//   kiv-peer --help | --version
// Listens on PATH, else where KIV_IPC_ENDPOINT (or its default) says; prints
// "ready" once it accepts connections; answers each request as the handler
// script's handle(req) says; ends on SIGTERM or SIGINT (on Windows: Ctrl-C,
// Ctrl-Break or closing its console), removing its endpoint.
#include "programs/common/FreedLargeBlocks.h"
#include "programs/peer/src/LuaHandler.h"
#include "programs/peer/src/RunPeer.h"

#include <cstdio>
#include <exception>
#include <string>

namespace {

constexpr const char* kUsage =
    "usage: kiv-peer [--endpoint PATH] HANDLER.lua\n"
    "       kiv-peer --help | --version\n";

int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

int Serve(int argc, char** argv) {
  std::string endpointPath;
  std::string script;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--endpoint") {
      if (++i == argc) return Usage();
      endpointPath = argv[i];
    } else if (arg.rfind("--endpoint=", 0) == 0) {
      endpointPath = arg.substr(11);
    } else if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      std::fputs("Serves the channel's requests with the function handle(req) of HANDLER.lua;\n"
                 "prints \"ready\" once it listens and runs until SIGTERM or SIGINT.\n",
                 stdout);
      return 0;
    } else if (arg == "--version") {
      std::printf("kiv-peer %s\n", TAMO_VERSION);
      return 0;
    } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
      std::fprintf(stderr, "kiv-peer: unknown option '%s'\n", arg.c_str());
      return Usage();
    } else if (script.empty()) {
      script = arg;
    } else {
      return Usage();
    }
  }
  if (script.empty()) return Usage();
  // Standard output carries the ready line, flushed when it is written. The
  // log on standard error goes out as it is written, also to a file or a
  // pipe, where msvcrt would otherwise buffer it fully.
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  std::setvbuf(stderr, nullptr, _IONBF, 0);

  LuaHandler handler;
  std::string error;
  if (!handler.Load(script, error)) {
    std::fprintf(stderr, "kiv-peer: %s\n", error.c_str());
    return 1;
  }
  return RunPeer(handler, endpointPath);
}

}  // namespace

int main(int argc, char** argv) {
  KeepFreedLargeBlocks();  // before the handler's state and the first request allocate
  try {
    return Serve(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kiv-peer: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "kiv-peer: unexpected failure\n");
  }
  return 1;
}
