// An identity service in memory, for the apply step and whole runs: it keeps
// a domain's projects and the cloud administrator's grants, applies every
// write to them as Keystone would (a create whose name is taken, letter case
// aside, is refused with ErrNameTaken; a new project's identifier is "id-"
// and its PersNumber), records each write, and fails the
// writes a test names. Thread-safe: one lock around everything.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "projects_sync/identity.h"
#include "projects_sync/plan.h"

namespace projects_sync::testing {

class FakeIdentity : public IdentityService {
 public:
  // Projects in the domain that the listing does not show (made since it).
  std::vector<ListedProject> unlisted;
  // Writes that fail, by "create NAME", "update ID" or "grant ID", with the message.
  std::map<std::string, std::string> failures;
  // Creates whose answer is lost, by name: stored, or not when they also
  // fail.
  std::set<std::string> answersLost;
  // Told of each write made, as Writes() names it, under the lock.
  std::function<void(const std::string&)> afterWrite;
  // What CheckTargets answers: empty for success.
  std::string targetsFailure;

  void Add(ListedProject p) {
    std::lock_guard lock(mu_);
    projects_.push_back(std::move(p));
  }
  void Hold(const std::string& projectID) {
    std::lock_guard lock(mu_);
    grants_.insert(projectID);
  }
  // Every write made, in order: "create NAME", "update ID BODY", "grant ID".
  std::vector<std::string> Writes() const {
    std::lock_guard lock(mu_);
    return writes_;
  }
  std::vector<ListedProject> Projects() const {
    std::lock_guard lock(mu_);
    return projects_;
  }
  bool Holds(const std::string& projectID) const {
    std::lock_guard lock(mu_);
    return grants_.contains(projectID);
  }

  std::pair<std::vector<ListedProject>, core::Error> ListProjects() override {
    std::lock_guard lock(mu_);
    return {projects_, {}};
  }

  std::pair<Grants, core::Error> ListGrants() override {
    std::lock_guard lock(mu_);
    return {Grants{.projectIDs = grants_, .complete = true}, {}};
  }

  std::pair<std::vector<ListedProject>, core::Error> FindByName(const std::string& name) override {
    std::lock_guard lock(mu_);
    std::vector<ListedProject> found;
    for (const ListedProject& p : all()) {
      if (FoldedName(p.name) == FoldedName(name)) found.push_back(p);
    }
    return {found, {}};
  }

  std::pair<std::string, core::Error> CreateProject(const ProjectBody& body) override {
    std::lock_guard lock(mu_);
    if (auto err = failure("create " + body.name)) {
      if (!answersLost.contains(body.name)) return {"", err};
      record("create " + body.name);  // sent, not stored, answer lost
      return {"", core::Error::Make<ErrCreateAnswerLost>(err.Message(), core::Error())};
    }
    for (const ListedProject& p : all()) {
      if (FoldedName(p.name) == FoldedName(body.name)) {
        return {"", core::Error::Make<ErrNameTaken>("Conflict occurred attempting to store project", core::Error())};
      }
    }
    // Named after the PersNumber, so that identifiers do not depend on the
    // order of creates from several threads.
    const auto pers = body.extra.find("PersNumber");
    ListedProject p;
    p.id = "id-" + (pers == body.extra.end() ? std::to_string(projects_.size()) : pers->second.dump());
    apply(p, body);
    projects_.push_back(p);
    record("create " + body.name);
    if (answersLost.contains(body.name)) {
      return {"", core::Error::Make<ErrCreateAnswerLost>("POST projects failed: sent, but its answer was lost",
                                                         core::Error())};
    }
    return {p.id, {}};
  }

  core::Error UpdateProject(const std::string& id, const ProjectBody& body) override {
    std::lock_guard lock(mu_);
    if (auto err = failure("update " + id)) return err;
    for (ListedProject* p : pointers()) {
      if (p->id == id) apply(*p, body);
    }
    record("update " + id + " " + members(body).dump());
    return {};
  }

  core::Error CheckTargets() override {
    std::lock_guard lock(mu_);
    ++targetChecks_;
    return targetsFailure.empty() ? core::Error() : core::NewError(targetsFailure);
  }
  int TargetChecks() const {
    std::lock_guard lock(mu_);
    return targetChecks_;
  }

  core::Error Grant(const std::string& projectID) override {
    std::lock_guard lock(mu_);
    if (auto err = failure("grant " + projectID)) return err;
    grants_.insert(projectID);
    record("grant " + projectID);
    return {};
  }

 private:
  void record(std::string write) {
    writes_.push_back(std::move(write));
    if (afterWrite) afterWrite(writes_.back());
  }

  static nlohmann::json members(const ProjectBody& b) {
    nlohmann::json out = nlohmann::json::object();
    if (!b.name.empty()) out["name"] = b.name;
    if (!b.description.empty()) out["description"] = b.description;
    if (b.enabled) out["enabled"] = *b.enabled;
    for (const auto& [k, v] : b.extra) out[k] = v;
    return out;
  }

  static void apply(ListedProject& p, const ProjectBody& b) {
    if (!b.name.empty()) p.name = b.name;
    if (!b.description.empty()) p.description = b.description;
    if (!b.domainID.empty()) p.domainID = b.domainID;
    if (b.enabled) p.enabled = *b.enabled;
    if (b.isDomain) p.isDomain = *b.isDomain;
    for (const auto& [k, v] : b.extra) p.extra.Set(k, v);
  }

  core::Error failure(const std::string& write) const {
    const auto it = failures.find(write);
    return it == failures.end() ? core::Error() : core::NewError(it->second);
  }

  std::vector<ListedProject> all() const {
    std::vector<ListedProject> out = projects_;
    out.insert(out.end(), unlisted.begin(), unlisted.end());
    return out;
  }

  std::vector<ListedProject*> pointers() {
    std::vector<ListedProject*> out;
    for (auto& p : projects_) out.push_back(&p);
    for (auto& p : unlisted) out.push_back(&p);
    return out;
  }

  mutable std::mutex mu_;
  std::vector<ListedProject> projects_;
  std::set<std::string> grants_;
  std::vector<std::string> writes_;
  int targetChecks_ = 0;
};

}  // namespace projects_sync::testing
