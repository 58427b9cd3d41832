/*
 * Drives one channel from the requesting side and reports round-trip latency and pipelined
 * throughput, or the bandwidth of two large echoes. RunChannelRoundTrip creates the channel, runs
 * the chosen measures in turn and destroys the channel whether or not they succeeded. Receive
 * takes whichever packet comes next and checks only its length, so a measure has to read all its
 * answers before the next one starts.
 */
#include "benchmarks/request/ChannelRoundTrip.h"

#include "benchmarks/request/Samples.h"
#include "kivIPC.h"

#include <cstdio>
#include <string>

namespace requestbench {
namespace {

constexpr uint32_t kWaitMs = 10000;

// The module's payload layout: the name, a zero byte, the JSON text, a zero byte.
std::string EchoPayload(const std::string& json) {
  // For {"n":1} this gives 4 + 1 + 7 + 1 = 13 bytes; Send passes the size explicitly, so the inner
  // zero byte does not end the payload.
  std::string payload = "echo";
  payload.push_back('\0');
  payload += json;
  payload.push_back('\0');
  return payload;
}

// The quotes count towards the text: size 3 gives 5 bytes, and it is that full length which
// Receive must expect.
std::string StringJson(size_t size) { return '"' + std::string(size, 'a') + '"'; }

int32_t Send(KivChannel channel, const std::string& payload) {
  return ChannelSendRequest(channel, "bench", payload.data(), static_cast<int32_t>(payload.size()));
}

// Waits for the next packet and gives it back; false when none came.
bool Receive(KivChannel channel, size_t expectedLength) {
  if (ChannelWaitForEvent(channel, kWaitMs) != KIV_EVENT_PACKET) return false;
  SharePacket* packet = ChannelGetRecvPacket(channel);
  // The length has to be read before the packet is destroyed on the next line.
  const bool ok = packet != nullptr && static_cast<size_t>(packet->length) == expectedLength;
  DestroySharePacket(packet);
  return ok;
}

bool Sequential(KivChannel channel, const Workload& work) {
  const std::string json = "{\"n\":1}";
  const std::string payload = EchoPayload(json);
  std::vector<double> samples;
  for (int i = 0; i < work.sequentialRoundTrips; ++i) {
    const Clock::time_point start = Clock::now();
    // The answer carries the JSON text alone, so 7 bytes are expected here for the 13 sent.
    if (Send(channel, payload) == 0 || !Receive(channel, json.size())) return false;
    samples.push_back(MicrosecondsSince(start));
  }
  Report("channel.rtt_p50_us", Percentile(samples, 0.50));
  Report("channel.rtt_p99_us", Percentile(samples, 0.99));
  return true;
}

bool Pipelined(KivChannel channel, const Workload& work) {
  const std::string json = "{\"n\":1}";
  const std::string payload = EchoPayload(json);
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < work.inFlight; ++i) {
    if (Send(channel, payload) == 0) return false;
  }
  // Keeps the window full until everything is sent. With inFlight 4 and 10 answers wanted, 4 go
  // out first, answers 1 to 6 each release one more, and the last 4 only drain. inFlight must not
  // exceed pipelinedAnswers, or answers stay unread.
  int sent = work.inFlight;
  for (int answered = 0; answered < work.pipelinedAnswers; ++answered) {
    if (!Receive(channel, json.size())) return false;
    if (sent < work.pipelinedAnswers) {
      if (Send(channel, payload) == 0) return false;
      ++sent;
    }
  }
  Report("channel.pipelined_per_s", work.pipelinedAnswers / (MicrosecondsSince(start) / 1e6));
  return true;
}

// The echoes after one more that is not counted, as in the Lua benchmark.
bool Echo(KivChannel channel, size_t size, int repeats, const char* key) {
  const std::string json = StringJson(size);
  const std::string payload = EchoPayload(json);
  std::vector<double> samples;
  for (int i = 0; i <= repeats; ++i) {
    const Clock::time_point start = Clock::now();
    if (Send(channel, payload) == 0 || !Receive(channel, json.size())) return false;
    if (i > 0) samples.push_back(MicrosecondsSince(start));
  }
  Report(key, MegabytesPerSecond(size, Percentile(samples, 0.5)));
  return true;
}

}  // namespace

int RunChannelRoundTrip(const Workload& work, Measures measures) {
  const KivChannel channel = ChannelCreate(1);
  if (channel == 0) {
    std::fprintf(stderr, "request-benchmark: no channel to the peer\n");
    return 1;
  }
  // A failed measure short-circuits the ones after it; figures already reported stand.
  const bool ok = measures == Measures::RoundTrips
                      ? Sequential(channel, work) && Pipelined(channel, work)
                      : Echo(channel, kOneMiB, work.largeEchoRepeats, "channel.echo_1mib_mb_s") &&
                            Echo(channel, kSixteenMiB, work.largeEchoRepeats,
                                 "channel.echo_16mib_mb_s");
  ChannelDestroy(channel);
  if (!ok) std::fprintf(stderr, "request-benchmark: the channel lost an answer\n");
  return ok ? 0 : 1;
}

}  // namespace requestbench
