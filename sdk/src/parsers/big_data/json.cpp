#include "parsers/big_data/json.hpp"

#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "parsers/text.hpp"

namespace lumora::parsers::big_data::json {

namespace {

using Json = nlohmann::ordered_json;

// Compact JSON text of an array or object. The writer of the JSON library recurses once per
// nesting level, so a deeply nested line could exhaust the stack; this walk keeps its own stack
// and leaves only scalars to the library, which gives the same text.
std::string write_compact(const Json& root) {
  struct Frame {
    const Json* value;
    Json::const_iterator next;
  };
  std::string out;
  std::vector<Frame> stack;
  auto open = [&](const Json& v) {
    if (v.is_object() || v.is_array()) {
      out += v.is_object() ? '{' : '[';
      stack.push_back({&v, v.cbegin()});
    } else {
      out += v.dump();
    }
  };
  open(root);
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.value->cend()) {
      out += top.value->is_object() ? '}' : ']';
      stack.pop_back();
      continue;
    }
    auto it = top.next++;
    if (it != top.value->cbegin()) out += ',';
    if (top.value->is_object()) {
      out += Json(it.key()).dump();
      out += ':';
    }
    open(*it);  // may grow the stack: `top` is not used after this
  }
  return out;
}

FieldValue member_value(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return Null{};
    case Json::value_t::boolean:
      return std::string(v.get<bool>() ? "true" : "false");
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return v.get<double>();
    case Json::value_t::string:
      return v.get<std::string>();
    default:
      return write_compact(v);
  }
}

}  // namespace

bool json_detect(std::span<const std::uint8_t> sample) {
  for (std::uint8_t b : sample) {
    if (b == '\t' || b == '\n' || b == 0x0C || b == '\r' || b == ' ') continue;
    return b == '{';
  }
  return false;
}

RecordRange json_record_range(const std::uint8_t* data, std::size_t len, std::size_t start, std::size_t end) {
  return text::line_record_range(data, len, start, end);
}

platform::Result<std::vector<FieldValue>> json_parse(std::span<const std::uint8_t> record) {
  Json doc;
  try {
    // The reader skips exactly tab, LF, CR and space around the value and refuses anything else,
    // including a second value, an empty record and invalid UTF-8.
    doc = Json::parse(record.begin(), record.end());
  } catch (const Json::exception& e) {
    return platform::Error(e.what());
  }
  std::vector<FieldValue> fields;
  if (!doc.is_object()) return fields;
  fields.reserve(doc.size());
  for (const auto& member : doc) fields.push_back(member_value(member));
  return fields;
}

}  // namespace lumora::parsers::big_data::json
