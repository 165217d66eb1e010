#include "parsers/big_data/json.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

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

// Builds the document bottom-up through the reader's event interface: an array or object joins
// its parent only once it is complete, and an object's members wait in `members_` until it closes,
// then move into it at once. The reader's own builder inserts into an ordered object while its
// members are still arriving, and that object (a vector) copies every member it holds, one
// recursion per nesting level, each time it grows: a deep member followed by another overflowed
// the stack.
class DocumentBuilder {
 public:
  bool null() { return put(nullptr); }
  bool boolean(bool v) { return put(v); }
  bool number_integer(Json::number_integer_t v) { return put(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return put(v); }
  bool number_float(Json::number_float_t v, const Json::string_t& /*text*/) { return put(v); }
  bool string(Json::string_t& v) { return put(std::move(v)); }
  bool binary(Json::binary_t& v) { return put(Json::binary(std::move(v))); }
  bool start_object(std::size_t /*unknown size*/) {
    open_.push_back({Json::object(), members_.size()});
    return true;
  }
  bool key(Json::string_t& name) {
    members_.emplace_back(std::move(name), nullptr);
    return true;
  }
  bool end_object() {
    Json::object_t& object = open_.back().value.get_ref<Json::object_t&>();
    const auto first = members_.begin() + static_cast<std::ptrdiff_t>(open_.back().first_member);
    object.reserve(static_cast<std::size_t>(members_.end() - first));  // no growth below: no copies
    for (auto member = first; member != members_.end(); ++member) {
      // A repeated name keeps its first place and takes the last value, as with the reader's own
      // builder.
      auto same = object.find(member->first);
      if (same != object.end()) {
        same->second = std::move(member->second);
      } else {
        object.emplace_back(std::move(member->first), std::move(member->second));
      }
    }
    members_.erase(first, members_.end());
    return close_value();
  }
  bool start_array(std::size_t /*unknown size*/) {
    open_.push_back({Json::array(), 0});
    return true;
  }
  bool end_array() { return close_value(); }
  bool parse_error(std::size_t /*position*/, const std::string& /*last token*/, const Json::exception& e) {
    error_ = e.what();
    return false;
  }

  Json& document() { return document_; }
  const std::string& error() const { return error_; }

 private:
  struct Open {
    Json value;                    // the array, or the object (filled when it closes)
    std::size_t first_member = 0;  // an object's first entry in `members_`
  };

  bool put(Json v) {
    if (open_.empty()) {
      document_ = std::move(v);
    } else if (open_.back().value.is_array()) {
      open_.back().value.push_back(std::move(v));  // moves its elements when it grows
    } else {
      members_.back().second = std::move(v);  // the value of the latest name
    }
    return true;
  }
  bool close_value() {
    Json done = std::move(open_.back().value);
    open_.pop_back();
    return put(std::move(done));
  }

  std::vector<Open> open_;
  std::vector<std::pair<std::string, Json>> members_;
  Json document_;
  std::string error_;
};

// The reader's error text for what it cannot see itself, at byte `at` of the record: it skips a
// leading byte-order mark and takes a NUL byte for the end of its input.
platform::Error reader_error(std::span<const std::uint8_t> record, std::size_t at, const std::string& what) {
  nlohmann::detail::position_t position;
  position.chars_read_total = at + 1;
  position.chars_read_current_line = 1;
  for (std::size_t i = 0; i < at; ++i) {
    if (record[i] == '\n') {
      ++position.lines_read;
      position.chars_read_current_line = 1;
    } else {
      ++position.chars_read_current_line;
    }
  }
  return platform::Error(Json::parse_error::create(101, position, what, nullptr).what());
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
  constexpr std::uint8_t kByteOrderMark[] = {0xEF, 0xBB, 0xBF};
  if (record.size() >= 3 && std::equal(record.begin(), record.begin() + 3, kByteOrderMark)) {
    return reader_error(record, 0,
                        "syntax error while parsing value - invalid literal; last read: '<U+FEFF>'");
  }
  DocumentBuilder builder;
  try {
    // The reader skips exactly tab, LF, CR and space around the value and refuses anything else,
    // including a second value, an empty record and invalid UTF-8.
    if (!Json::sax_parse(record.begin(), record.end(), &builder)) return platform::Error(builder.error());
  } catch (const Json::exception& e) {
    return platform::Error(e.what());
  }
  // Inside a string a NUL byte is refused by the reader; one it read as the end is past the value.
  const auto nul = std::find(record.begin(), record.end(), std::uint8_t{0});
  if (nul != record.end()) {
    return reader_error(record, static_cast<std::size_t>(nul - record.begin()),
                        "syntax error while parsing value - invalid literal; last read: '<U+0000>'; "
                        "expected end of input");
  }
  const Json& doc = builder.document();
  std::vector<FieldValue> fields;
  if (!doc.is_object()) return fields;
  fields.reserve(doc.size());
  for (const auto& member : doc) fields.push_back(member_value(member));
  return fields;
}

}  // namespace lumora::parsers::big_data::json
