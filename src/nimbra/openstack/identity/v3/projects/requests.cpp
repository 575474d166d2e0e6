#include "nimbra/openstack/identity/v3/projects/requests.h"

#include <algorithm>
#include <iterator>
#include <memory_resource>
#include <string>
#include <string_view>
#include <unordered_set>

#include <fmt/core.h>

#include "http/http.h"
#include "nimbra/internal/json.h"
#include "nimbra/internal/listing_read.h"
#include "nimbra/params.h"

namespace nimbra::identity::v3::projects {
namespace {

// NAME__COMPARATOR: some text, "__", then at least one character.
bool IsFilterName(std::string_view name) {
  for (auto at = name.find("__", 1); at != std::string_view::npos; at = name.find("__", at + 1)) {
    if (at + 2 < name.size()) return true;
  }
  return false;
}

// The project body of create or update options, with Extra written over it.
template <class Opts>
std::pair<nlohmann::json, core::Error> ProjectBody(const Opts& opts) {
  auto [body, err] = BuildRequestBody(opts, "project");
  if (err) return {nlohmann::json(), err};
  for (const auto& [name, value] : opts.Extra) body["project"][name] = value;
  return {std::move(body), core::Error()};
}

// The compact text of a body given as a JSON value.
std::pair<std::string, core::Error> Written(std::pair<nlohmann::json, core::Error> body) {
  if (body.second) return {"", body.second};
  std::string text;
  if (!AppendJSON(text, body.first)) return {"", internal::BodyNotUTF8()};
  return {std::move(text), core::Error()};
}

// The body text of create or update options, as BuildRequestBodyText
// writes it from their field table, without the table: the declared members
// are listed here in name order (the order the text has), merged with Extra
// (a map, in the same order), an Extra member written over a declared one of
// its name. A text member left empty and an absent flag are left out (every
// declared member is omitempty, but a create's name, which is required).
template <class Opts>
std::pair<std::string, core::Error> ProjectText(const Opts& opts, bool nameRequired) {
  if (nameRequired && opts.Name.empty()) {
    auto missing = std::make_shared<ErrMissingInput>();
    missing->Argument = "Name";
    return {"", core::Error(std::move(missing))};
  }
  const auto flag = [](const std::optional<bool>& f) -> std::string_view { return !f ? "" : *f ? "true" : "false"; };
  struct declared {
    std::string_view name;
    std::string_view key;    // the name as the text writes it, with its colon
    std::string_view value;  // "" when left out
    bool text;               // written as a JSON string, else as it is
  };
  const declared members[] = {{"description", R"("description":)", opts.Description, true},
                              {"domain_id", R"("domain_id":)", opts.DomainID, true},
                              {"enabled", R"("enabled":)", flag(opts.Enabled), false},
                              {"is_domain", R"("is_domain":)", flag(opts.IsDomain), false},
                              {"name", R"("name":)", opts.Name, true},
                              {"parent_id", R"("parent_id":)", opts.ParentID, true}};
  std::string out;
  out.reserve(256);
  out += R"({"project":{)";
  bool written = true;  // false once a text is not UTF-8
  auto extra = opts.Extra.begin();
  const auto writeExtra = [&] {
    if (out.back() != '{') out += ',';
    written = written && AppendJSONString(out, extra->first);
    out += ':';
    written = written && AppendJSON(out, extra->second);
    ++extra;
  };
  for (const declared& m : members) {
    while (extra != opts.Extra.end() && extra->first < m.name) writeExtra();
    if (extra != opts.Extra.end() && extra->first == m.name) {
      writeExtra();
    } else if (!m.value.empty()) {
      if (out.back() != '{') out += ',';
      out += m.key;
      if (m.text) {
        written = written && AppendJSONString(out, m.value);
      } else {
        out += m.value;
      }
    }
  }
  while (extra != opts.Extra.end()) writeExtra();
  if (!written) return {"", internal::BodyNotUTF8()};
  out += "}}";
  return {std::move(out), core::Error()};
}

std::shared_ptr<pagination::Page> NewProjectPage(pagination::PageResult result) {
  return std::make_shared<ProjectPage>(std::move(result));
}

// Drops the Extra members the caller does not read.
void keepOnly(Project& project, const ExtraFilter& keep) {
  if (keep) std::erase_if(project.Extra, [&](const auto& member) { return !keep(member.first); });
}

// What ListEach's walk has listed so far: each project once, by id, handed
// to the sink in parts as its page is read. The ids are copies held only for
// the walk, in blocks of their own: held among the projects the caller
// keeps, they would leave that many holes in its heap once freed, which the
// process could not give back.
class Listing {
 public:
  Listing(const ExtraFilter& kept, ListSink& to) : keep(kept), sink(to) { part_.reserve(kListPart); }

  // A page's first project is next.
  void BeginPage() {
    pageStart_ = listed;
    onPage = 0;
    pageIDs_.clear();
  }

  // The page's next project, its Extra already filtered: kept the first time
  // its id is listed, handed over with the part it fills.
  void Add(Project&& project) {
    ++onPage;
    if (ids_.contains(project.ID)) return;
    pageIDs_.push_back(*ids_.insert(copied(project.ID)).first);
    ++listed;
    part_.push_back(std::move(project));
    if (part_.size() == kListPart) Flush();
  }

  // Hands over the projects not yet handed.
  void Flush() {
    if (part_.empty()) return;
    sink.Take(part_);
    part_.clear();
  }

  // The page is read again from its start: what it listed is forgotten.
  void RestartPage() {
    for (const std::string_view id : pageIDs_) ids_.erase(id);
    if (listed - part_.size() > pageStart_) sink.DropAfter(pageStart_);
    part_.clear();
    listed = pageStart_;
    BeginPage();
  }

  // The projects the page listed that were not listed before.
  std::size_t PageAdded() const { return listed - pageStart_; }

  const ExtraFilter& keep;
  ListSink& sink;
  std::size_t listed = 0;  // projects not listed before, handed over or in the part
  std::size_t onPage = 0;  // the page's projects, those listed before included
  bool truncated = false;  // the last page walked says "truncated": true

 private:
  // The id's text copied into the blocks.
  std::string_view copied(std::string_view id) {
    char* text = static_cast<char*>(idBlocks_.allocate(id.size(), 1));
    std::ranges::copy(id, text);
    return {text, id.size()};
  }

  std::vector<Project> part_;
  std::pmr::monotonic_buffer_resource idBlocks_{std::size_t{1} << 20};
  std::pmr::unordered_set<std::string_view> ids_{&idBlocks_};  // their text in the blocks too
  std::vector<std::string_view> pageIDs_;  // the ids the page added, for a page read again
  std::size_t pageStart_ = 0;              // `listed` before the page
};

// A project page as ListEach walks it: decoded once, as it arrives, its
// projects not listed before handed over, its JSON dropped. It keeps what the
// walk asks of it afterwards.
class listingPage : public pagination::Page {
 public:
  // `page` is the page's body; `streamed`, when given, what the parse read
  // of its list (the body then holds the rest), the list's projects already
  // added to `listing`.
  listingPage(const ProjectPage& page, const internal::ListRead* streamed, Listing& listing) : url(page.URL) {
    if (streamed != nullptr && streamed->found) {
      decodeErr_ = streamed->elementErr;
    } else {
      decodeErr_ = DecodeProjects(page, [&](Project&& project) {
        keepOnly(project, listing.keep);
        listing.Add(std::move(project));
      });
    }
    listing.Flush();
    onPage_ = listing.onPage;
    added = listing.PageAdded();
    next_ = page.NextPageURL();
    const auto* body = std::get_if<nlohmann::json>(&page.Body);
    truncated = body != nullptr && body->is_object() && body->value("truncated", nlohmann::json()) == true;
  }

  const nimbra::Body& GetBody() const override { return body_; }
  std::pair<bool, core::Error> IsEmpty() const override { return {onPage_ == 0, decodeErr_}; }
  std::pair<std::string, core::Error> NextPageURL() const override { return next_; }

  std::string url;     // that brought the page
  size_t added = 0;    // projects not listed before
  bool truncated = false;

 private:
  nimbra::Body body_;  // nothing: the page's JSON is dropped once decoded
  size_t onPage_ = 0;
  core::Error decodeErr_;
  std::pair<std::string, core::Error> next_;
};

// A listing page read from its answer. A JSON body is read by the fast
// reader (ReadProjectPage), else parsed with the elements of its "projects"
// list decoded one by one as the parser closes them (ParseJSONList): either
// way no page's tree is held whole. Any other body is read as
// PageResultFrom reads it. The answer's text is dropped once read.
std::pair<std::shared_ptr<pagination::Page>, core::Error> readListingPage(http::Response response, Listing& listing) {
  listing.BeginPage();
  if (!response.headers.Get("Content-Type").starts_with("application/json")) {
    auto [result, err] = pagination::PageResultFrom(response);
    if (err) return {nullptr, err};
    return {std::make_shared<listingPage>(ProjectPage(std::move(result)), nullptr, listing), core::Error()};
  }
  listing.sink.Expect(response.body.size());
  internal::ListRead read;
  const auto add = [&listing](Project&& project) { listing.Add(std::move(project)); };
  if (internal::ReadProjectPage(response.body, listing.keep, add, read.rest)) {
    read.found = true;
  } else {
    listing.RestartPage();
    auto [parsed, err] = internal::ParseJSONList(
        response.body, "projects", [&listing] { listing.RestartPage(); },
        [&](const nlohmann::json& item) {
          Project project;
          if (auto decode_err = DecodeProject(item, project)) return decode_err;
          keepOnly(project, listing.keep);
          listing.Add(std::move(project));
          return core::Error();
        });
    if (err) return {nullptr, err};
    read = std::move(parsed);
  }
  std::string().swap(response.body);
  pagination::PageResult result;
  result.URL = std::move(response.url);
  result.Header = std::move(response.headers);
  result.Body = std::move(read.rest);
  return {std::make_shared<listingPage>(ProjectPage(std::move(result)), &read, listing), core::Error()};
}

}  // namespace

void ListSink::Expect(std::size_t) {}

std::string ErrTruncatedListing::Message() const {
  return fmt::format(
      "the identity service cut the project listing short after {} projects (\"truncated\": true with no next page)",
      Listed);
}

std::string InvalidListFilter::Message() const {
  return fmt::format("Invalid filter name [{}]: it must be in format of NAME__COMPARATOR", FilterName);
}

const RecordInfo& ListOpts::Fields() {
  // Filters carry no q attribute: each filter goes out as a parameter of its
  // own (ToProjectListQuery), never as one parameter holding the whole map.
  static const RecordInfo info{"ListOpts",
                               {Field<&ListOpts::DomainID>("DomainID", {.q = "domain_id"}),
                                Field<&ListOpts::Enabled>("Enabled", {.q = "enabled"}),
                                Field<&ListOpts::IsDomain>("IsDomain", {.q = "is_domain"}),
                                Field<&ListOpts::Limit>("Limit", {.q = "limit"}),
                                Field<&ListOpts::Name>("Name", {.q = "name"}),
                                Field<&ListOpts::ParentID>("ParentID", {.q = "parent_id"}),
                                Field<&ListOpts::Filters>("Filters")}};
  return info;
}

std::pair<std::string, core::Error> ListOpts::ToProjectListQuery() const {
  auto [query, err] = BuildQueryString(*this);
  if (err) return {"", err};
  for (const auto& [name, value] : Filters) {
    if (!IsFilterName(name)) {
      auto invalid = std::make_shared<InvalidListFilter>();
      invalid->FilterName = name;
      return {"", core::Error(std::move(invalid))};
    }
    query.Add(name, value);
  }
  return {query.String(), core::Error()};
}

const RecordInfo& CreateOpts::Fields() {
  static const RecordInfo info{"CreateOpts",
                               {Field<&CreateOpts::DomainID>("DomainID", {.json = "domain_id,omitempty"}),
                                Field<&CreateOpts::Enabled>("Enabled", {.json = "enabled,omitempty"}),
                                Field<&CreateOpts::IsDomain>("IsDomain", {.json = "is_domain,omitempty"}),
                                Field<&CreateOpts::Name>("Name", {.json = "name", .required = "true"}),
                                Field<&CreateOpts::ParentID>("ParentID", {.json = "parent_id,omitempty"}),
                                Field<&CreateOpts::Description>("Description", {.json = "description,omitempty"}),
                                Field<&CreateOpts::Extra>("Extra", {.json = "-"})}};
  return info;
}

std::pair<nlohmann::json, core::Error> CreateOpts::ToProjectCreateMap() const { return ProjectBody(*this); }

std::pair<std::string, core::Error> CreateOptsBuilder::ToProjectCreateText() const {
  return Written(ToProjectCreateMap());
}

std::pair<std::string, core::Error> CreateOpts::ToProjectCreateText() const { return ProjectText(*this, true); }

const RecordInfo& UpdateOpts::Fields() {
  static const RecordInfo info{"UpdateOpts",
                               {Field<&UpdateOpts::DomainID>("DomainID", {.json = "domain_id,omitempty"}),
                                Field<&UpdateOpts::Enabled>("Enabled", {.json = "enabled,omitempty"}),
                                Field<&UpdateOpts::IsDomain>("IsDomain", {.json = "is_domain,omitempty"}),
                                Field<&UpdateOpts::Name>("Name", {.json = "name,omitempty"}),
                                Field<&UpdateOpts::ParentID>("ParentID", {.json = "parent_id,omitempty"}),
                                Field<&UpdateOpts::Description>("Description", {.json = "description,omitempty"}),
                                Field<&UpdateOpts::Extra>("Extra", {.json = "-"})}};
  return info;
}

std::pair<nlohmann::json, core::Error> UpdateOpts::ToProjectUpdateMap() const { return ProjectBody(*this); }

std::pair<std::string, core::Error> UpdateOptsBuilder::ToProjectUpdateText() const {
  return Written(ToProjectUpdateMap());
}

std::pair<std::string, core::Error> UpdateOpts::ToProjectUpdateText() const { return ProjectText(*this, false); }

pagination::Pager List(std::shared_ptr<ServiceClient> client, const ListOptsBuilder* opts) {
  std::string url = client->ServiceURL({"projects"});
  core::Error err;
  if (opts != nullptr) {
    auto [query, query_err] = opts->ToProjectListQuery();
    err = query_err;
    url += query;
  }
  pagination::Pager pager(std::move(client), std::move(url), NewProjectPage);
  pager.Err = err;
  return pager;
}

core::Error ListEach(std::shared_ptr<ServiceClient> client, ListOpts opts, const ExtraFilter& keep, ListSink& sink) {
  if (!opts.Limit) opts.Limit = kListPageSize;
  Listing listing(keep, sink);
  const pagination::Pager projectPages = List(std::move(client), &opts);
  const pagination::Pager pager = projectPages.WithPageReader(
      [&listing](http::Response response) { return readListingPage(std::move(response), listing); });
  auto err = pager.EachPage([&](const pagination::Page& page) -> std::pair<bool, core::Error> {
    const auto& walked = static_cast<const listingPage&>(page);
    // A peer whose every next link is new but whose pages repeat what was
    // listed would keep the walk going for ever.
    if (walked.added == 0) {
      return {false, core::Errorf("nimbra: the page {} lists no project not already listed; the listing ends there",
                                  http::Redacted(walked.url, false))};
    }
    listing.truncated = walked.truncated;
    return {true, core::Error()};
  });
  if (err) return err;
  // The walk ends at the page without a next link: a truncated one is the
  // service's cap, not the end of the list.
  if (listing.truncated) {
    auto cut = std::make_shared<ErrTruncatedListing>();
    cut->Listed = listing.listed;
    return core::Error(std::move(cut));
  }
  return {};
}

std::pair<std::vector<Project>, core::Error> ListAll(std::shared_ptr<ServiceClient> client, ListOpts opts) {
  struct allProjects : ListSink {
    std::vector<Project> projects;
    void Take(std::vector<Project>& part) override {
      projects.insert(projects.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
    }
    void DropAfter(std::size_t kept) override { projects.resize(kept); }
  } all;
  auto err = ListEach(std::move(client), std::move(opts), nullptr, all);
  if (err) return {{}, err};
  return {std::move(all.projects), core::Error()};
}

std::pair<std::optional<Project>, core::Error> FindByName(std::shared_ptr<ServiceClient> client,
                                                          const std::string& domainID, const std::string& name) {
  ListOpts opts;
  opts.DomainID = domainID;
  opts.Name = name;
  auto [found, err] = ListAll(std::move(client), std::move(opts));
  if (err) return {std::nullopt, err};
  for (auto& project : found) {
    if (project.Name == name) return {std::move(project), core::Error()};
  }
  return {std::nullopt, core::Error()};
}

namespace {

// The POST of a create. `options` may hold an AnswerReader.
CreateResult sendCreate(ServiceClient& client, const CreateOptsBuilder& opts, RequestOpts& options) {
  CreateResult result;
  auto [body, err] = opts.ToProjectCreateText();
  if (err) {
    result.Err = err;
    return result;
  }
  nlohmann::json answer;
  result.Err = client.Post(client.ServiceURL({"projects"}), JSONText{std::move(body)}, &answer, &options).second;
  if (!result.Err) result.Body = std::move(answer);
  return result;
}

// The PATCH of an update. `options` may hold an AnswerReader.
UpdateResult sendUpdate(ServiceClient& client, std::string_view id, const UpdateOptsBuilder& opts,
                        RequestOpts& options) {
  UpdateResult result;
  auto [body, err] = opts.ToProjectUpdateText();
  if (err) {
    result.Err = err;
    return result;
  }
  nlohmann::json answer;
  options.OkCodes = std::vector<int>{200};
  const std::string url = client.ServiceURL({"projects", PathEscape(id)});
  result.Err = client.Patch(url, JSONText{std::move(body)}, &answer, &options).second;
  if (!result.Err) result.Body = std::move(answer);
  return result;
}

}  // namespace

CreateResult Create(ServiceClient& client, const CreateOptsBuilder& opts) {
  RequestOpts options;
  return sendCreate(client, opts, options);
}

UpdateResult Update(ServiceClient& client, std::string_view id, const UpdateOptsBuilder& opts) {
  RequestOpts options;
  return sendUpdate(client, id, opts, options);
}

CreatedID CreateForID(ServiceClient& client, const CreateOptsBuilder& opts) {
  CreatedID created;
  bool read = false;
  RequestOpts options;
  options.AnswerReader = [&](std::string_view body) { return read = ReadCreatedID(body, created.ID); };
  const CreateResult result = sendCreate(client, opts, options);
  created.Err = result.Err;
  if (result.Err || read) return created;
  auto [project, err] = result.Extract();
  created.ExtractErr = err;
  if (project) created.ID = std::move(project->ID);
  return created;
}

core::Error UpdateErr(ServiceClient& client, std::string_view id, const UpdateOptsBuilder& opts) {
  RequestOpts options;
  options.AnswerReader = IsDecodableJSON;
  return sendUpdate(client, id, opts, options).Err;
}

}  // namespace nimbra::identity::v3::projects
