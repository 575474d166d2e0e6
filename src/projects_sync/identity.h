// projects_sync::IdentityService: what the tool asks of the identity service,
// in the tool's own values (model.h): list the domain's projects and the
// cloud administrator's grants, create, update and find projects, grant the
// admin role, and check that the domain, role and user exist. The apply step and the whole run are written against this
// interface; Keystone (keystone_identity.h) is one implementation, an
// in-memory fake in the tests another.
//
// Thread safety: implementations may be called from several threads at once
// (the apply step's workers).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "projects_sync/model.h"

namespace projects_sync {

// A create refused because the name is taken in the domain (HTTP 409).
class ErrNameTaken : public core::WrappedError {
 public:
  using core::WrappedError::WrappedError;
};

// A create whose request went out but whose answer was lost (the connection
// died): it may have been stored. It is never sent again; the name is looked
// up as after ErrNameTaken.
class ErrCreateAnswerLost : public core::WrappedError {
 public:
  using core::WrappedError::WrappedError;
};

// A create that was made but whose answer could not be read: its
// identifier is unknown. `noIdentifier`: the answer was read and names none.
class ErrCreatedUnreadable : public core::WrappedError {
 public:
  ErrCreatedUnreadable(std::string message, core::Error cause, bool noIdentifier)
      : core::WrappedError(std::move(message), std::move(cause)), NoIdentifier(noIdentifier) {}
  bool NoIdentifier;
};

class IdentityService {
 public:
  virtual ~IdentityService() = default;

  // Every project of the domain, enabled or not, that is not a domain.
  // Fails as the listing fails; a listing cut short fails too.
  virtual std::pair<std::vector<ListedProject>, core::Error> ListProjects() = 0;
  // The cloud administrator's admin-role grants.
  virtual std::pair<Grants, core::Error> ListGrants() = 0;
  // The projects of the domain whose name matches `name` letter case aside.
  virtual std::pair<std::vector<ListedProject>, core::Error> FindByName(const std::string& name) = 0;
  // Creates the project; returns its identifier. A taken name fails with
  // ErrNameTaken, a lost answer with ErrCreateAnswerLost; a create whose answer names no identifier, or cannot be
  // read, with ErrCreatedUnreadable.
  virtual std::pair<std::string, core::Error> CreateProject(const ProjectBody& body) = 0;
  virtual core::Error UpdateProject(const std::string& id, const ProjectBody& body) = 0;
  // Gives the cloud administrator the admin role on the project.
  virtual core::Error Grant(const std::string& projectID) = 0;
  // Looks up the domain, the admin role and the cloud administrator the run
  // works on. Fails for the first that is missing or cannot be read, naming
  // its configuration key and value ("projects_domain_id = ID: Keystone has
  // no domain with that identifier", "checking projects_domain_id = ID: ...").
  virtual core::Error CheckTargets() = 0;
};

}  // namespace projects_sync
