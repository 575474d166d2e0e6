// Result: the outcome of one identity API call, and its extractions.
//
// A Result holds the answer body as the operation stored it, the answer's
// headers when it kept them, and the call's error. Every extraction returns
// that error first, then type mismatches, then JSON decoding errors. A Result
// is a plain value; a const one may be read from several threads.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/error.h"
#include "http/http.h"
#include "nimbra/record.h"

namespace nimbra {

// Bytes kept as they came, not parsed as JSON.
struct RawBytes {
  std::string bytes;
  friend bool operator==(const RawBytes&, const RawBytes&) = default;
};

// An answer body: absent, a decoded JSON value, or raw bytes.
using Body = std::variant<std::monostate, nlohmann::json, RawBytes>;

// The body as a JSON value: the body itself when it is one (no copy), else
// `scratch` set to null (absent body) or to the raw bytes as a JSON string.
// The reference lives as long as both `body` and `scratch`.
const nlohmann::json& BodyAsJSON(const Body& body, nlohmann::json& scratch);

// The kind of a body for messages: "JSON object", "JSON list", "string",
// "number", "boolean", "null", "byte string" or "nothing".
std::string BodyKindName(const Body& body);

struct Result {
  nimbra::Body Body;
  http::Headers Header;
  core::Error Err;

  // Decodes the whole body into `target` (see internal::FromJSON).
  template <class T>
  core::Error ExtractInto(T& target) const {
    if (Err) return Err;
    nlohmann::json scratch;
    return internal::FromJSON(BodyAsJSON(Body, scratch), target);
  }

  // Decodes the body's member `label` (the whole body when label is empty)
  // into the record `target` points to. A missing member leaves the target as
  // it was. Fails with "Expected pointer, got <kind>" when target is no
  // pointer and "Expected pointer to struct, got: <type>" when it points to
  // something else.
  template <class T>
  core::Error ExtractIntoStructPtr(T&& target, std::string_view label) const {
    return ExtractIntoPtr<true>(std::forward<T>(target), label);
  }

  // As ExtractIntoStructPtr, for a pointer to a list ("Expected pointer to
  // slice, got: <type>").
  template <class T>
  core::Error ExtractIntoSlicePtr(T&& target, std::string_view label) const {
    return ExtractIntoPtr<false>(std::forward<T>(target), label);
  }

  // The body as JSON indented by two spaces. Throws core::Fatal when the body
  // cannot be written as JSON (text that is not UTF-8).
  std::string PrettyPrintJSON() const;

 private:
  // The body's member `label` (null when missing), pointing into the body, or
  // an error when the body is no JSON object.
  std::pair<const nlohmann::json*, core::Error> Member(std::string_view label) const;

  template <bool kStruct, class T>
  core::Error ExtractIntoPtr(T&& target, std::string_view label) const {
    using P = std::remove_cvref_t<T>;
    if (Err) return Err;
    if constexpr (!std::is_pointer_v<P>) {
      return core::Errorf("Expected pointer, got {}", internal::TypeName<P>());
    } else {
      using V = std::remove_cv_t<std::remove_pointer_t<P>>;
      constexpr bool kFits = kStruct ? Record<V> : internal::kIsVector<V>;
      if constexpr (!kFits) {
        return core::Errorf(kStruct ? "Expected pointer to struct, got: {}" : "Expected pointer to slice, got: {}",
                            "*" + internal::TypeName<V>());
      } else {
        if (target == nullptr) return core::NewError("Expected pointer, got nil");
        if (label.empty()) return ExtractInto(*target);
        auto [member, err] = Member(label);
        if (err) return err;
        return internal::FromJSON(*member, *target);
      }
    }
  }
};

// A Result for calls whose answer is only success or failure.
struct ErrResult : Result {
  core::Error ExtractErr() const { return Err; }
};

}  // namespace nimbra
