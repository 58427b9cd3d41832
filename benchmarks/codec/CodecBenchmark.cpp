// Parse and serialise figures for a medium payload (about 75 KB of JSON, 97 KB of XML: 500
// records with scalars, a short list and a nested object), in both formats,
// and the cost of a deep copy of the same Value.

#include <benchmark/benchmark.h>

#include <string>

#include "codec/ValueCodec.h"

namespace {

Value MediumPayload() {
  // One root member whose value has members: the shape both formats can write.
  Value doc;
  Value& records = doc.Member("payload").Member("record");
  for (uint32_t i = 0; i < 500; ++i) {
    Value& r = records.Element(i);
    r.Member("id") = static_cast<int32_t>(i);
    r.Member("name") = "record-" + std::to_string(i);
    r.Member("price") = 9.75 + i;
    r.Member("active") = (i % 2) == 0;
    for (uint32_t j = 0; j < 3; ++j) r.Member("tags").Element(j) = "tag" + std::to_string(j);
    r.Member("owner").Member("first") = "Ann";
    r.Member("owner").Member("last") = "Lee";
  }
  return doc;
}

void Serialize(benchmark::State& state, int format) {
  const Value payload = MediumPayload();
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text = payload.Serialize(format);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["text_bytes"] = static_cast<double>(bytes);
}

void Parse(benchmark::State& state, int format) {
  const std::string text = MediumPayload().Serialize(format);
  for (auto _ : state) {
    Value v;
    v.Parse(text, format);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_JsonSerialize(benchmark::State& state) { Serialize(state, CodecFormat::Json); }
void BM_JsonParse(benchmark::State& state) { Parse(state, CodecFormat::Json); }
void BM_XmlSerialize(benchmark::State& state) { Serialize(state, CodecFormat::Xml); }
void BM_XmlParse(benchmark::State& state) { Parse(state, CodecFormat::Xml); }

void BM_ValueDeepCopy(benchmark::State& state) {
  const Value payload = MediumPayload();
  for (auto _ : state) {
    Value copy(payload);
    benchmark::DoNotOptimize(copy);
  }
}

BENCHMARK(BM_JsonSerialize);
BENCHMARK(BM_JsonParse);
BENCHMARK(BM_XmlSerialize);
BENCHMARK(BM_XmlParse);
BENCHMARK(BM_ValueDeepCopy);

}  // namespace

BENCHMARK_MAIN();
