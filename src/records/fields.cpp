/*
 * Maps each field kind to the type text that descriptors carry, and checks at compile time that
 * the kinds and the value types agree in number.
 */
#include "records/fields.h"

namespace records {

// Field::Kind() casts a variant index straight to FieldKind, so a new type needs its enumerator at
// the same position; this check catches a differing count but not a swapped order.
static_assert(std::variant_size_v<FieldRef> == static_cast<std::size_t>(FieldKind::OptionalDate) + 1,
              "FieldKind follows FieldValueTypes");

std::string_view TypeName(FieldKind kind) {
  switch (kind) {
    case FieldKind::Int64:
      return "int64";
    case FieldKind::OptionalInt64:
      return "*int64";
    case FieldKind::Float64:
      return "float64";
    case FieldKind::OptionalFloat64:
      return "*float64";
    case FieldKind::Float32:
      return "float32";
    case FieldKind::OptionalFloat32:
      return "*float32";
    case FieldKind::Bool:
      return "bool";
    case FieldKind::OptionalBool:
      return "*bool";
    case FieldKind::Text:
      return "string";
    case FieldKind::OptionalText:
      return "*string";
    case FieldKind::Time:
      return "horal.Time";
    case FieldKind::OptionalTime:
      return "*horal.Time";
    case FieldKind::Date:
      return "horal.Date";
    case FieldKind::OptionalDate:
      return "*horal.Date";
  }
  return "";
}

}  // namespace records
