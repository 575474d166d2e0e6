// e2e::KeystoneAdmin: the test's own view of the real Keystone, to set the
// stage and check what the tool did, independent of the client under test.
// It signs in as the bootstrapped "admin" (project "admin", domain "Default")
// from KEYSTONE_TEST_URL and KEYSTONE_TEST_ADMIN_PASSWORD (or the variables
// of another prefix); every method throws std::runtime_error on a failed
// request. One object per thread.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace e2e {

class KeystoneAdmin {
 public:
  // Reads PREFIX_URL, PREFIX_ADMIN_PASSWORD and PREFIX_REGION. Throws,
  // saying how to start Keystone, when the first two are missing.
  explicit KeystoneAdmin(const std::string& prefix = "KEYSTONE_TEST");

  const std::string& Url() const { return url_; }  // without a trailing "/"
  const std::string& Password() const { return password_; }
  const std::string& Region() const { return region_; }

  // A new enabled domain; returns its identifier.
  std::string CreateDomain(const std::string& name);
  // Disables and deletes a domain with everything in it.
  void DeleteDomain(const std::string& id);
  // A new user in the domain; returns its identifier.
  std::string CreateUser(const std::string& domain_id, const std::string& name, const std::string& password);
  // The identifier of the role of that name.
  std::string RoleID(const std::string& name);
  // A project from a "project" object (domain_id, name, extra members...);
  // returns its identifier.
  std::string CreateProject(const nlohmann::json& project);
  // Changes the members of the project given in `changes` (enabled, name...).
  void UpdateProject(const std::string& id, const nlohmann::json& changes);
  void DeleteProject(const std::string& id);
  // Every project of the domain, enabled or not, as Keystone lists them.
  nlohmann::json ListProjects(const std::string& domain_id);
  // The projects of the domain whose names end with `suffix`.
  nlohmann::json ProjectsEndingWith(const std::string& domain_id, const std::string& suffix);
  // The user's role assignments, as Keystone lists them.
  nlohmann::json Assignments(const std::string& user_id);
  bool HasRole(const std::string& project_id, const std::string& user_id, const std::string& role_id);
  void RevokeRole(const std::string& project_id, const std::string& user_id, const std::string& role_id);
  // Revokes a token (anyone's), as DELETE auth/tokens with X-Subject-Token.
  void RevokeToken(const std::string& token);

  // Sends the request with the admin token (`path` after "/v3/"); returns
  // the answer's body as JSON (null when empty). Throws unless the status is
  // `expected`, and on a listing Keystone marks truncated, which would hide
  // what is left out.
  nlohmann::json Call(const std::string& method, const std::string& path, const nlohmann::json* body,
                      int expected);

 private:

  std::string url_;
  std::string password_;
  std::string region_;
  std::string token_;
};

}  // namespace e2e
