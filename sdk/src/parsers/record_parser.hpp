// The engine's record parsers: each recognises a format from a sample, finds one record inside a
// byte range and turns a record's bytes into typed field values. Stateless apart from a CSV
// parser's delimiter; every operation may run on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/result.hpp"

namespace lumora::parsers {

struct Null {
  bool operator==(const Null&) const = default;
};
// Text, Int (signed 64-bit), Float (double), Null.
using FieldValue = std::variant<std::string, std::int64_t, double, Null>;

struct RecordRange {
  std::size_t start = 0;
  std::size_t end = 0;
};

class RecordParser {
 public:
  virtual ~RecordParser() = default;
  virtual const char* name() const = 0;
  virtual bool detect(std::span<const std::uint8_t> sample) const = 0;
  virtual RecordRange record_range(const std::uint8_t* data, std::size_t len, std::size_t start,
                                   std::size_t end) const = 0;
  virtual platform::Result<std::vector<FieldValue>> parse(std::span<const std::uint8_t> record) const = 0;
};

using ParserList = std::vector<std::unique_ptr<const RecordParser>>;

// The eight parsers in registry order: JSON lines, CSV with ',', TAB, ';', '|', EVTX, PCAP, raw lines.
ParserList parser_registry();

}  // namespace lumora::parsers
