#include "nimbra/internal/json.h"

#include <fmt/core.h>

namespace nimbra::internal {
namespace {

using json = nlohmann::json;

// The library's own builder of JSON values, with a count of the levels open.
class BoundedBuilder {
 public:
  explicit BoundedBuilder(json& result) : builder_(result, false) {}

  bool null() { return builder_.null(); }
  bool boolean(bool value) { return builder_.boolean(value); }
  bool number_integer(json::number_integer_t value) { return builder_.number_integer(value); }
  bool number_unsigned(json::number_unsigned_t value) { return builder_.number_unsigned(value); }
  bool number_float(json::number_float_t value, const json::string_t& text) {
    return builder_.number_float(value, text);
  }
  bool string(json::string_t& value) { return builder_.string(value); }
  bool binary(json::binary_t& value) { return builder_.binary(value); }
  bool key(json::string_t& name) { return builder_.key(name); }
  bool start_object(std::size_t size) { return Open() && builder_.start_object(size); }
  bool start_array(std::size_t size) { return Open() && builder_.start_array(size); }
  bool end_object() {
    --depth_;
    return builder_.end_object();
  }
  bool end_array() {
    --depth_;
    return builder_.end_array();
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error_ = core::NewError(e.what());
    return false;
  }

  core::Error error() const { return error_; }

 private:
  bool Open() {
    if (++depth_ <= kMaxJSONDepth) return true;
    error_ = core::NewError(fmt::format("JSON nested deeper than {} levels", kMaxJSONDepth));
    return false;
  }

  nlohmann::detail::json_sax_dom_parser<json> builder_;
  std::size_t depth_ = 0;
  core::Error error_;
};

}  // namespace

std::pair<json, core::Error> ParseJSON(std::string_view text) {
  json result;
  BoundedBuilder builder(result);
  if (!json::sax_parse(text, &builder)) return {json(), builder.error()};
  return {std::move(result), core::Error()};
}

}  // namespace nimbra::internal
