// tamo-codec: reads a payload file in one format and writes it in another.
//   tamo-codec json2xml FILE | xml2json FILE | json2json FILE | xml2xml FILE
// Exit status 1 when the file cannot be read, 2 when it does not parse, 3 when
// the value has no form in the output format (the XML form needs one root).

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "codec/ValueCodec.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: tamo-codec json2xml|xml2json|json2json|xml2xml FILE\n");
  return 64;
}

bool FormatOf(const std::string& name, int& format) {
  if (name == "json") {
    format = CodecFormat::Json;
  } else if (name == "xml") {
    format = CodecFormat::Xml;
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return Usage();
  const std::string mode = argv[1];
  const size_t sep = mode.find('2');
  int from, to;
  if (sep == std::string::npos || !FormatOf(mode.substr(0, sep), from) || !FormatOf(mode.substr(sep + 1), to)) {
    return Usage();
  }
  std::ifstream in(argv[2], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "tamo-codec: cannot open %s: %s\n", argv[2], std::strerror(errno));
    return 1;
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Value value;
  value.Parse(text, from);
  if (value.IsNull()) {
    std::fprintf(stderr, "tamo-codec: %s: no %s value\n", argv[2], from == CodecFormat::Json ? "JSON" : "XML");
    return 2;
  }
  const std::string out = value.Serialize(to);
  if (out.empty()) {
    std::fprintf(stderr, "tamo-codec: %s: the value has no %s form\n", argv[2],
                 to == CodecFormat::Json ? "JSON" : "XML (it needs exactly one root member)");
    return 3;
  }
  std::printf("%s\n", out.c_str());
  return 0;
}
