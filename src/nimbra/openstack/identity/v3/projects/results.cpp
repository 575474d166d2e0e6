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

// The members DecodeProject reads into fields, by the JSON kind each takes
// (as well as null, which leaves a field as it was).
enum class memberKind { kString, kBoolean, kExtra };
struct declaredMember {
  std::string_view name;
  memberKind kind;
};
constexpr declaredMember kDeclaredMembers[] = {
    {"is_domain", memberKind::kBoolean}, {"description", memberKind::kString}, {"domain_id", memberKind::kString},
    {"enabled", memberKind::kBoolean},   {"id", memberKind::kString},          {"name", memberKind::kString},
    {"parent_id", memberKind::kString},  {"extra", memberKind::kExtra}};

// The reader of an answer's text behind ReadCreatedID and IsDecodableJSON:
// the library's parser events, no tree. With `readID`, anything the decoders
// might read otherwise than plainly (a member named in another letter case,
// a repeated "project" or "id", a kind they refuse) stops the read, and the
// answer is left to them.
class answerScan {
 public:
  using json = nlohmann::json;
  explicit answerScan(bool readID) : readID_(readID) {}

  bool null() { return value(json::value_t::null); }
  bool boolean(bool) { return value(json::value_t::boolean); }
  bool number_integer(json::number_integer_t) { return value(json::value_t::number_integer); }
  bool number_unsigned(json::number_unsigned_t) { return value(json::value_t::number_unsigned); }
  bool number_float(json::number_float_t, const json::string_t&) { return value(json::value_t::number_float); }
  bool binary(json::binary_t&) { return value(json::value_t::binary); }
  bool string(json::string_t& text) {
    if (readID_ && inProject() && member_ != nullptr && member_->name == "id") {
      if (idFound_) return false;
      idFound_ = true;
      id_ = text;
    }
    return value(json::value_t::string);
  }
  bool key(json::string_t& name) {
    if (!readID_) return true;
    if (depth_ == 1) {
      top_ = name;
      return name == "project" || !core::EqualFoldAscii(name, "project");
    }
    if (!inProject()) return true;
    member_ = nullptr;
    for (const auto& declared : kDeclaredMembers) {
      if (name == declared.name) member_ = &declared;
      else if (core::EqualFoldAscii(name, declared.name)) return false;
    }
    return true;
  }
  bool start_object(std::size_t) { return open(json::value_t::object); }
  bool start_array(std::size_t) { return open(json::value_t::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  bool found() const { return idFound_; }
  std::string& id() { return id_; }

 private:
  bool inProject() const { return projectOpen_ && depth_ == 2; }

  // A value begins at the current depth: is it one the decoders take plainly?
  bool value(json::value_t kind) {
    if (!readID_) return true;
    if (depth_ == 0) return kind == json::value_t::object;  // the answer itself
    if (depth_ == 1) return top_ != "project" || (kind == json::value_t::object && !projectSeen_);
    if (!inProject() || member_ == nullptr || kind == json::value_t::null) return true;
    switch (member_->kind) {
      case memberKind::kString: return kind == json::value_t::string;
      case memberKind::kBoolean: return kind == json::value_t::boolean;
      case memberKind::kExtra: return kind == json::value_t::object;
    }
    return false;
  }

  bool open(json::value_t kind) {
    if (!value(kind)) return false;
    if (readID_ && depth_ == 1 && top_ == "project") projectOpen_ = projectSeen_ = true;
    member_ = nullptr;  // a member's value holds no member of the project
    return ++depth_ <= internal::kMaxJSONDepth;
  }

  bool close() {
    if (--depth_ == 1) projectOpen_ = false;
    return true;
  }

  bool readID_;
  std::size_t depth_ = 0;
  std::string top_;  // the answer's member being read
  bool projectSeen_ = false;
  bool projectOpen_ = false;
  const declaredMember* member_ = nullptr;  // the project's declared member being read
  bool idFound_ = false;
  std::string id_;
};

}  // namespace

bool ReadCreatedID(std::string_view text, std::string& id) {
  answerScan scan(true);
  if (!nlohmann::json::sax_parse(text, &scan) || !scan.found()) return false;
  id = std::move(scan.id());
  return true;
}

bool IsDecodableJSON(std::string_view text) {
  answerScan scan(false);
  return nlohmann::json::sax_parse(text, &scan);
}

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
