#include "projects_sync/keystone_identity.h"

#include <algorithm>

#include <fmt/core.h>

#include "http/http.h"
#include "nimbra/auth_options.h"
#include "nimbra/endpoint_search.h"
#include "nimbra/errors.h"
#include "http/url.h"
#include "nimbra/openstack/client.h"
#include "nimbra/openstack/identity/v3/projects/requests.h"
#include "nimbra/openstack/identity/v3/roles/assignments.h"
#include "nimbra/openstack/identity/v3/roles/requests.h"
#include "projects_sync/failure.h"
#include "projects_sync/plan.h"

namespace projects_sync {
namespace {

namespace projects = nimbra::identity::v3::projects;
namespace roles = nimbra::identity::v3::roles;

ListedProject listed(projects::Project p) {
  ListedProject out{.id = std::move(p.ID),
                    .name = std::move(p.Name),
                    .description = std::move(p.Description),
                    .domainID = std::move(p.DomainID),
                    .parentID = std::move(p.ParentID),
                    .enabled = p.Enabled,
                    .isDomain = p.IsDomain,
                    .extra = {}};
  for (auto& [member, value] : p.Extra) out.extra.Set(member, std::move(value));
  return out;
}

// The listing's projects as the tool keeps them, each made as its part of
// the listing is handed over.
struct listedProjects : projects::ListSink {
  std::vector<ListedProject> kept;
  void Take(std::vector<projects::Project>& part) override {
    for (projects::Project& p : part) kept.push_back(listed(std::move(p)));
  }
  void DropAfter(std::size_t count) override { kept.resize(count); }
  // A project as Keystone lists it takes some 400 bytes of text (its ids,
  // members and links). Room for one in every 256 bytes of a page keeps a
  // listing in one page (no list_limit) from growing by steps, each step a
  // copy beside the last; the room left unused is never touched, so it is
  // address space only. Grown at least twofold, for listings of many pages.
  void Expect(std::size_t pageBytes) override {
    const std::size_t room = kept.size() + pageBytes / 256;
    if (room > kept.capacity()) kept.reserve(std::max(room, 2 * kept.capacity()));
  }
};

// The domain's projects that `opts` lists, as the tool keeps them.
std::pair<std::vector<ListedProject>, core::Error> listProjects(const std::shared_ptr<nimbra::ServiceClient>& client,
                                                                const projects::ListOpts& opts) {
  listedProjects out;
  if (auto err = projects::ListEach(client, opts, ListedExtra::Holds, out)) return {{}, err};
  return {std::move(out.kept), core::Error()};
}

template <class Opts>
Opts options(const ProjectBody& body) {
  Opts opts;
  opts.DomainID = body.domainID;
  opts.Enabled = body.enabled;
  opts.IsDomain = body.isDomain;
  opts.Name = body.name;
  opts.Description = body.description;
  opts.Extra = body.extra;
  return opts;
}

class Keystone : public IdentityService {
 public:
  Keystone(std::shared_ptr<nimbra::ServiceClient> client, const Settings& s)
      : client_(std::move(client)), domainID_(s.domainID), roleID_(s.adminRoleID), userID_(s.cloudAdminID) {}

  std::pair<std::vector<ListedProject>, core::Error> ListProjects() override {
    projects::ListOpts opts;
    opts.DomainID = domainID_;
    opts.IsDomain = false;
    auto [list, err] = listProjects(client_, opts);
    // Acting on part of the domain would create the projects it left out
    // a second time.
    if (const auto* cut = err.As<projects::ErrTruncatedListing>()) {
      return {{}, core::Error::Make<core::WrappedError>(
                      cut->Message() + "; nothing was written: Keystone's list_limit is below the domain's number "
                                       "of projects, raise it above that",
                      err)};
    }
    return {std::move(list), err};
  }

  std::pair<Grants, core::Error> ListGrants() override {
    roles::ListAssignmentsOpts opts;
    opts.UserID = userID_;
    opts.RoleID = roleID_;
    // Only the projects are kept, each as its assignment is read.
    Grants grants;
    auto [truncated, err] = roles::ListAssignmentsEach(
        *client_, opts, [&grants] { grants.projectIDs.clear(); },
        [&](roles::RoleAssignment&& a) {
          if (a.UserID == userID_ && a.RoleID == roleID_ && !a.ProjectID.empty() && !a.Inherited) {
            grants.projectIDs.insert(std::move(a.ProjectID));
          }
        });
    if (err) return {Grants{}, err};
    grants.complete = !truncated;
    return {std::move(grants), core::Error()};
  }

  // Keystone's name filter compares as its database does, letter case aside;
  // the comparison here makes sure of it.
  std::pair<std::vector<ListedProject>, core::Error> FindByName(const std::string& name) override {
    projects::ListOpts opts;
    opts.DomainID = domainID_;
    opts.Name = name;
    auto [list, err] = listProjects(client_, opts);
    if (err) return {{}, err};
    std::erase_if(list, [&](const ListedProject& p) { return FoldedName(p.name) != FoldedName(name); });
    return {std::move(list), core::Error()};
  }

  std::pair<std::string, core::Error> CreateProject(const ProjectBody& body) override {
    // Only the identifier is read of the answer.
    auto created = projects::CreateForID(*client_, options<projects::CreateOpts>(body));
    const core::Error& sent = created.Err;
    if (const auto* status = sent.As<nimbra::ErrUnexpectedResponseCode>(); status && status->Actual == 409) {
      return {"", core::Error::Make<ErrNameTaken>(sent.Message(), sent)};
    }
    if (sent.As<http::ErrAnswerLost>()) return {"", core::Error::Make<ErrCreateAnswerLost>(sent.Message(), sent)};
    if (sent) return {"", sent};
    const core::Error& err = created.ExtractErr;
    if (err) return {"", core::Error::Make<ErrCreatedUnreadable>(err.Message(), err, false)};
    // Without an identifier the role would go to no project at all.
    if (created.ID.empty()) {
      return {"", core::Error::Make<ErrCreatedUnreadable>("the answer names no project identifier", core::Error(),
                                                          true)};
    }
    return {std::move(created.ID), {}};
  }

  core::Error UpdateProject(const std::string& id, const ProjectBody& body) override {
    return projects::UpdateErr(*client_, id, options<projects::UpdateOpts>(body));
  }

  core::Error Grant(const std::string& projectID) override {
    roles::AssignOpts assign;
    assign.UserID = userID_;
    assign.ProjectID = projectID;
    return roles::Assign(*client_, roleID_, assign).ExtractErr();
  }

  core::Error CheckTargets() override {
    const struct {
      const char* key;
      const std::string& id;
      const char* collection;
      const char* what;
    } targets[] = {{"projects_domain_id", domainID_, "domains", "domain"},
                   {"admin_role_id", roleID_, "roles", "role"},
                   {"cloud_admin_id", userID_, "users", "user"}};
    for (const auto& target : targets) {
      if (auto err = exists(target.key, target.id, target.collection, target.what)) return err;
    }
    return {};
  }

 private:
  // One GET of collection/ID; an empty ID would read the whole collection.
  core::Error exists(const char* key, const std::string& id, const char* collection, const char* what) {
    if (id.empty()) return core::Errorf("{} is empty: set it to the identifier of the {}", key, what);
    const auto [answer, err] = client_->Get(client_->ServiceURL({collection, http::PathEscape(id)}), nullptr);
    if (err.As<nimbra::ErrDefault404>()) {
      return core::Errorf("{} = {}: Keystone has no {} with that identifier", key, id, what);
    }
    // Not the value's fault, perhaps: the request itself failed.
    if (err) return core::Errorf("checking {} = {}: {}", key, id, err.Message());
    return {};
  }

  std::shared_ptr<nimbra::ServiceClient> client_;
  std::string domainID_;
  std::string roleID_;
  std::string userID_;
};

// The credentials of the settings: an application credential (bound to its
// project, so no project is named), or the password with the project.
nimbra::AuthOptions authOptions(const Settings& settings) {
  nimbra::AuthOptions auth;
  // A token that expires or is revoked during a long run is renewed once for
  // all workers, and each refused request is sent again.
  auth.AllowReauth = true;
  auth.IdentityEndpoint = settings.identityEndpoint;
  auth.Username = settings.username;
  auth.UserID = settings.userID;
  // domain_name serves both domains unless each is given its own.
  auth.DomainName = settings.userDomainName.empty() ? settings.domainName : settings.userDomainName;
  auth.DomainID = settings.userDomainID;
  if (settings.UsesApplicationCredential()) {
    auth.ApplicationCredentialID = settings.applicationCredentialID;
    auth.ApplicationCredentialName = settings.applicationCredentialName;
    auth.ApplicationCredentialSecret = settings.applicationCredentialSecret;
    // By id the credential names its user; a name or domain beside it is refused.
    if (!auth.ApplicationCredentialID.empty()) auth.Username = auth.UserID = auth.DomainName = auth.DomainID = "";
    return auth;
  }
  auth.Password = settings.password;
  auth.TenantName = settings.projectName;
  auth.TenantID = settings.projectID;
  auth.ProjectDomainName = settings.projectDomainName.empty() ? settings.domainName : settings.projectDomainName;
  auth.ProjectDomainID = settings.projectDomainID;
  return auth;
}

std::string signingInAs(const Settings& settings) {
  if (!settings.applicationCredentialID.empty()) {
    return fmt::format("signing in with application credential {}", settings.applicationCredentialID);
  }
  if (settings.UsesApplicationCredential()) {
    return fmt::format("signing in with application credential {} of {}", settings.applicationCredentialName,
                       settings.username.empty() ? settings.userID : settings.username);
  }
  return fmt::format("signing in as {}", settings.username.empty() ? settings.userID : settings.username);
}

}  // namespace

std::unique_ptr<IdentityService> SignInToKeystone(const Settings& settings) {
  // Without an address the transport's own message would name no key.
  if (settings.identityEndpoint.empty()) {
    throw StepFailed("", fmt::format("section {} has no {}", kOpenstackSection, "identity_endpoint"));
  }
  const nimbra::AuthOptions auth = authOptions(settings);
  auto [provider, client_err] = nimbra::openstack::NewClient(auth.IdentityEndpoint);
  CheckStep(client_err, signingInAs(settings));
  provider->HTTPClient.ca_file = settings.cacert;
  CheckStep(nimbra::openstack::Authenticate(provider, auth), signingInAs(settings));

  nimbra::EndpointOpts endpoint;
  endpoint.Region = settings.region;
  endpoint.Availability = settings.interface;
  auto [service, endpoint_err] = nimbra::openstack::NewIdentityV3(provider, endpoint);
  CheckStep(endpoint_err, "finding the identity v3 endpoint of region {}", endpoint.Region);
  return std::make_unique<Keystone>(std::move(service), settings);
}

}  // namespace projects_sync
