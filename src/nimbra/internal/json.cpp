/*
 * Builds JSON values from text through the library's event interface, so that nesting can be
 * counted while the parse runs. BoundedBuilder checks the depth whenever an object or list opens
 * and passes the events on to a library builder. Both ParseJSON overloads run one template and
 * differ in the builder they name; ParseJSONList steers the callback one, whose answers decide
 * what stays in the tree.
 */
#include "nimbra/internal/json.h"

#include <fmt/core.h>

namespace nimbra::internal {
namespace {

using json = nlohmann::json;

// One of the library's builders of JSON values (the plain one, or the one
// that asks a callback which values to keep), with a count of the levels open.
template <class Builder>
class BoundedBuilder {
 public:
  // The trailing false is the builders' allow_exceptions argument: failures are reported by return
  // value, not thrown.
  template <class... Args>
  explicit BoundedBuilder(json& result, Args&&... args) : builder_(result, std::forward<Args>(args)..., false) {}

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
  // Runs before the builder sees the opening, so a level past the bound never joins the tree: the
  // 513th open level records the error and stops the parse. End events count back down, so
  // siblings do not add up: "[[],[]]" peaks at 2.
  bool Open() {
    if (++depth_ <= kMaxJSONDepth) return true;
    error_ = core::NewError(fmt::format("JSON nested deeper than {} levels", kMaxJSONDepth));
    return false;
  }

  Builder builder_;
  std::size_t depth_ = 0;
  core::Error error_;
};

template <class Builder, class... Args>
std::pair<json, core::Error> parse(std::string_view text, Args&&... args) {
  json result;
  BoundedBuilder<Builder> builder(result, std::forward<Args>(args)...);
  // False comes from parse_error or Open, and both set the error first. The half-built result is
  // dropped.
  if (!json::sax_parse(text, &builder)) return {json(), builder.error()};
  return {std::move(result), core::Error()};
}

}  // namespace

std::pair<json, core::Error> ParseJSON(std::string_view text) {
  return parse<nlohmann::detail::json_sax_dom_parser<json>>(text);
}

std::pair<json, core::Error> ParseJSON(std::string_view text, const json::parser_callback_t& keep) {
  return parse<nlohmann::detail::json_sax_dom_callback_parser<json>>(text, keep);
}

std::pair<ListRead, core::Error> ParseJSONList(std::string_view text, std::string_view member,
                                               const std::function<void()>& restart,
                                               const std::function<core::Error(const json&)>& element) {
  using Event = json::parse_event_t;
  ListRead read;
  bool inObject = false;  // the value is an object
  bool named = false;     // the member being parsed is `member`
  bool inList = false;    // inside its list
  // Depths as the parser counts them: the value 0, its members 1, the
  // list's elements 2.
  auto [rest, err] = ParseJSON(text, [&](int depth, Event event, json& value) {
    if (depth == 0 && event == Event::object_start) inObject = true;
    if (!inObject || depth > 2) return true;
    if (depth == 1 && event == Event::key) {
      named = value.is_string() && value.get_ref<const json::string_t&>() == member;
      if (named) {
        // The later member need not be a list: {"a":[1],"a":null} read for "a" ends with found
        // false.
        read.found = false;
        read.elementErr = {};
        restart();
      }
      return true;
    }
    if (depth == 1 && event == Event::array_start && named) read.found = inList = true;
    if (depth == 1 && event == Event::array_end) inList = false;
    const bool closed = event == Event::object_end || event == Event::array_end || event == Event::value;
    // An element's opening event must be answered true, or the library would drop it before it is
    // built. Answering false at its close removes it: {"a":[1,2],"b":3} read for "a" leaves
    // {"a":[],"b":3}.
    if (depth != 2 || !inList || !closed) return true;
    // After an error the remaining elements are still parsed and dropped, so a later syntax error
    // is still found.
    if (!read.elementErr) read.elementErr = element(value);
    return false;
  });
  // `element` may already have run by now, so the caller must discard what it gathered.
  if (err) return {ListRead{}, err};
  read.rest = std::move(rest);
  return {std::move(read), core::Error()};
}

}  // namespace nimbra::internal
