#include "nimbra/openstack/identity/v3/projects/results.h"

#include <cmath>
#include <cstdint>
#include <functional>

#include "core/text.h"
#include "nimbra/errors.h"
#include "nimbra/internal/json.h"
#include "nimbra/params.h"

namespace nimbra::identity::v3::projects {
namespace {

// The member "extra" of a project object. The record is named "Project" so
// that a decoding error places the member in the project.
struct extraMember {
  std::optional<std::map<std::string, nlohmann::json>> Extra;
  static const RecordInfo& Fields() {
    static const RecordInfo info{"Project", {Field<&extraMember::Extra>("Extra", {.json = "extra"})}};
    return info;
  }
};

// One member of an answer, kept as its JSON value for DecodeProject.
struct projectMember {
  nlohmann::json Project;
  static const RecordInfo& Fields() {
    static const RecordInfo info{"projectResult", {Field<&projectMember::Project>("Project", {.json = "project"})}};
    return info;
  }
};

struct projectsMember {
  nlohmann::json Projects;
  static const RecordInfo& Fields() {
    static const RecordInfo info{"ProjectPage", {Field<&projectsMember::Projects>("Projects", {.json = "projects"})}};
    return info;
  }
};

struct pageLinks {
  std::string Next;
  std::string Previous;
  static const RecordInfo& Fields() {
    static const RecordInfo info{"pageLinks", {Field<&pageLinks::Next>("Next", {.json = "next"}),
                                               Field<&pageLinks::Previous>("Previous", {.json = "previous"})}};
    return info;
  }
};

// Whole numbers as integers, so that a PersNumber above 2^53 stays exact: a
// whole number written with a fraction or an exponent (7.0, 4.2e1) becomes
// the integer too when it fits in 64 bits; the other numbers stay doubles.
// Walks with a stack of its own rather than recursing, whatever the depth.
void WholeNumbersAsIntegers(nlohmann::json& root) {
  std::vector<nlohmann::json*> pending{&root};
  while (!pending.empty()) {
    nlohmann::json& value = *pending.back();
    pending.pop_back();
    if (value.is_number_float()) {
      const double number = value.get<double>();
      if (std::trunc(number) == number && number >= -0x1p63 && number < 0x1p63) {
        value = static_cast<std::int64_t>(number);
      }
    } else if (value.is_structured()) {
      for (auto& item : value) pending.push_back(&item);
    }
  }
}

// What a value of an answer is to the reader below: any value, the answer
// itself, its project, or a declared member of the project: a text or a
// boolean field (either may also be null, which leaves a field as it was),
// "extra" (an object or null), or "id" (a text, which the reader keeps).
enum class role { kAny, kAnswer, kProject, kText, kBoolean, kExtra, kID };

// The members DecodeProject reads into fields, and what each may hold.
struct declaredMember {
  std::string_view name;
  role kind;
};
constexpr declaredMember kDeclaredMembers[] = {
    {"is_domain", role::kBoolean}, {"description", role::kText}, {"domain_id", role::kText},
    {"enabled", role::kBoolean},   {"id", role::kID},            {"name", role::kText},
    {"parent_id", role::kText},    {"extra", role::kExtra}};

// A reader of an answer's text, behind ReadCreatedID and IsDecodableJSON,
// that builds nothing. It is stricter than the JSON reader: it gives up at
// anything it cannot be sure that reader and the decoders take as it reads
// them (numbers with an exponent or of more than 100 characters, escaped
// surrogates, escapes in the names or the "id" it compares, a member named
// in another letter case, a repeated "project" or "id", a value of a kind
// they refuse), and the answer is then left to them.
class answerScan {
 public:
  answerScan(std::string_view text, bool readID) : text_(text), readID_(readID) {}

  // The whole text: one value with white space around it.
  bool Read() {
    space();
    if (!value(0, readID_ ? role::kAnswer : role::kAny)) return false;
    space();
    return at_ == text_.size();
  }
  bool found() const { return idFound_; }
  std::string_view id() const { return id_; }

 private:
  bool value(std::size_t depth, role r) {
    if (at_ == text_.size()) return false;
    switch (text_[at_]) {
      case '{':
        return (r == role::kAny || r == role::kAnswer || r == role::kProject || r == role::kExtra) &&
               object(depth + 1, r);
      case '[':
        return r == role::kAny && array(depth + 1);
      case '"':
        return text(r);
      case 't':
        return (r == role::kAny || r == role::kBoolean) && literal("true");
      case 'f':
        return (r == role::kAny || r == role::kBoolean) && literal("false");
      case 'n':
        return r != role::kAnswer && r != role::kProject && r != role::kID && literal("null");
      default:
        return r == role::kAny && number();
    }
  }

  bool object(std::size_t depth, role r) {
    if (depth > internal::kMaxJSONDepth) return false;
    ++at_;
    space();
    if (take('}')) return true;
    do {
      space();
      bool escaped = false;
      std::string_view name;
      if (!string(name, escaped)) return false;
      space();
      if (!take(':')) return false;
      space();
      role member = role::kAny;
      if (r == role::kAnswer || r == role::kProject) {
        if (escaped || !memberRole(name, r, member)) return false;
      }
      if (!value(depth, member)) return false;
      space();
    } while (take(','));
    return take('}');
  }

  // What the member `name` of the answer or its project holds; false for a
  // name the decoders might match otherwise.
  bool memberRole(std::string_view name, role r, role& member) {
    if (r == role::kAnswer) {
      if (name != "project") return !core::EqualFoldAscii(name, "project");
      if (projectSeen_) return false;
      projectSeen_ = true;
      member = role::kProject;
      return true;
    }
    for (const auto& declared : kDeclaredMembers) {
      if (name == declared.name) {
        member = declared.kind;
      } else if (core::EqualFoldAscii(name, declared.name)) {
        return false;
      }
    }
    return true;
  }

  bool array(std::size_t depth) {
    if (depth > internal::kMaxJSONDepth) return false;
    ++at_;
    space();
    if (take(']')) return true;
    do {
      space();
      if (!value(depth, role::kAny)) return false;
      space();
    } while (take(','));
    return take(']');
  }

  bool text(role r) {
    if (r != role::kAny && r != role::kText && r != role::kID) return false;
    bool escaped = false;
    std::string_view content;
    if (!string(content, escaped)) return false;
    if (r != role::kID) return true;
    if (escaped || idFound_) return false;
    idFound_ = true;
    id_ = content;
    return true;
  }

  // A string from its opening quote: `content` is the text between the
  // quotes as written, `escaped` whether it holds an escape.
  bool string(std::string_view& content, bool& escaped) {
    if (!take('"')) return false;
    const std::size_t begin = at_;
    while (at_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[at_]);
      if (internal::kPlainInString[c]) {
        ++at_;
        continue;
      }
      if (c == '"') {
        content = text_.substr(begin, at_ - begin);
        ++at_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        escaped = true;
        if (!escape()) return false;
      } else if (!utf8()) {
        return false;
      }
    }
    return false;
  }

  bool escape() {
    ++at_;
    if (at_ == text_.size()) return false;
    const char c = text_[at_++];
    if (c != 'u') return std::string_view("\"\\/bfnrt").find(c) != std::string_view::npos;
    if (text_.size() - at_ < 4) return false;
    unsigned code = 0;
    for (int i = 0; i < 4; ++i) {
      const char h = text_[at_++];
      const char lower = h >= 'A' && h <= 'F' ? static_cast<char>(h - 'A' + 'a') : h;
      const auto digit = std::string_view("0123456789abcdef").find(lower);
      if (digit == std::string_view::npos) return false;
      code = code * 16 + static_cast<unsigned>(digit);
    }
    return code < 0xD800 || code > 0xDFFF;
  }

  // One well-formed UTF-8 sequence of two to four bytes.
  bool utf8() {
    const std::size_t size = internal::SequenceLength(text_, at_);
    at_ += size;
    return size > 1;
  }

  // -?(0|[1-9][0-9]*)(.[0-9]+)?, at most 100 characters: no exponent, so
  // that no number read here could be out of a double's range.
  bool number() {
    const std::size_t begin = at_;
    take('-');
    if (take('0')) {
    } else if (at_ < text_.size() && text_[at_] >= '1' && text_[at_] <= '9') {
      digits();
    } else {
      return false;
    }
    if (take('.') && digits() == 0) return false;
    return at_ - begin <= 100;
  }

  std::size_t digits() {
    const std::size_t begin = at_;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
    return at_ - begin;
  }

  bool literal(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  bool take(char c) {
    if (at_ == text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }

  void space() {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (at_ < text_.size() && blank(text_[at_])) ++at_;
  }

  std::string_view text_;
  std::size_t at_ = 0;
  bool readID_;
  bool projectSeen_ = false;
  bool idFound_ = false;
  std::string_view id_;
};

}  // namespace

bool ReadCreatedID(std::string_view text, std::string& id) {
  answerScan scan(text, true);
  if (!scan.Read() || !scan.found()) return false;
  id = scan.id();
  return true;
}

bool IsDecodableJSON(std::string_view text) { return answerScan(text, false).Read(); }

const RecordInfo& Project::Fields() {
  static const RecordInfo info{"Project",
                               {Field<&Project::IsDomain>("IsDomain", {.json = "is_domain"}),
                                Field<&Project::Description>("Description", {.json = "description"}),
                                Field<&Project::DomainID>("DomainID", {.json = "domain_id"}),
                                Field<&Project::Enabled>("Enabled", {.json = "enabled"}),
                                Field<&Project::ID>("ID", {.json = "id"}),
                                Field<&Project::Name>("Name", {.json = "name"}),
                                Field<&Project::ParentID>("ParentID", {.json = "parent_id"}),
                                Field<&Project::Extra>("Extra", {.json = "-"})}};
  return info;
}

core::Error DecodeProject(const nlohmann::json& object, Project& out) {
  if (auto err = internal::FromJSON(object, out)) return err;
  extraMember member;
  if (auto err = internal::FromJSON(object, member)) return err;
  if (!object.is_object()) return {};  // null: nothing to collect
  out.Extra.clear();
  if (member.Extra) {
    out.Extra = std::move(*member.Extra);
  } else {
    const nlohmann::json rest = RemainingKeys<Project>(object);
    for (const auto& [name, value] : rest.items()) out.Extra[name] = value;
  }
  for (auto& [name, value] : out.Extra) WholeNumbersAsIntegers(value);
  return {};
}

std::pair<bool, core::Error> ProjectPage::IsEmpty() const {
  auto [projects, err] = ExtractProjects(*this);
  return {projects.empty(), err};
}

std::pair<std::string, core::Error> ProjectPage::NextPageURL() const {
  pageLinks links;
  if (auto err = ExtractIntoStructPtr(&links, "links")) return {"", err};
  return {links.Next, core::Error()};
}

core::Error DecodeProjects(const pagination::PageResult& page, const std::function<void(Project&&)>& take) {
  static const nlohmann::json kNone;
  const nlohmann::json* list = &kNone;
  projectsMember member;
  if (const auto* body = std::get_if<nlohmann::json>(&page.Body); !page.Err && body != nullptr && body->is_object()) {
    // Read in place: the list may be long.
    if (const auto it = body->find("projects"); it != body->end()) list = &*it;
  } else {
    // The decoder says what is wrong with any other body.
    if (auto err = page.ExtractInto(member)) return err;
    list = &member.Projects;
  }
  if (list->is_null()) return {};
  if (!list->is_array()) return internal::Mismatch<std::vector<Project>>(*list);
  for (const auto& item : *list) {
    Project project;
    if (auto err = DecodeProject(item, project)) return err;
    take(std::move(project));
  }
  return {};
}

std::pair<std::vector<Project>, core::Error> ExtractProjects(const pagination::Page& page) {
  const auto* projectPage = dynamic_cast<const ProjectPage*>(&page);
  if (projectPage == nullptr) {
    auto err = std::make_shared<ErrUnexpectedType>();
    err->Expected = "ProjectPage";
    err->Actual = "a page of another kind";
    return {{}, core::Error(std::move(err))};
  }
  std::vector<Project> projects;
  auto err = DecodeProjects(*projectPage, [&](Project&& project) { projects.push_back(std::move(project)); });
  return {std::move(projects), err};
}

std::pair<std::optional<Project>, core::Error> projectResult::Extract() const {
  projectMember member;
  if (auto err = ExtractInto(member)) return {std::nullopt, err};
  if (member.Project.is_null()) return {std::nullopt, core::Error()};
  Project project;
  if (auto err = DecodeProject(member.Project, project)) return {std::nullopt, err};
  return {std::move(project), core::Error()};
}

}  // namespace nimbra::identity::v3::projects
