/*
 * Drives a Keystone v3 server over HTTP with administrator rights, so that tests can create,
 * change, inspect and remove domains, users, projects and roles. The constructor signs in once and
 * keeps the token. Apart from RevokeToken, the methods hand a path, an optional JSON body and the
 * one acceptable status to Call, which adds the token and turns any other outcome into an
 * exception. They then pick the wanted member out of the parsed answer.
 */
#include "keystone_admin.h"

#include <cstdlib>
#include <stdexcept>

#include "http/http.h"
#include "http/url.h"

namespace e2e {
namespace {

// An empty variable counts as unset, so a blank export fails here by name and not later as a
// puzzling HTTP error.
std::string Env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr || *value == '\0') {
    throw std::runtime_error(name +
                             " is not set: start Keystone with eval \"$(scripts/start-keystone.sh)\"");
  }
  return value;
}

}  // namespace

// Members initialise in declaration order, so when both variables are missing the error names the
// _URL one.
KeystoneAdmin::KeystoneAdmin(const std::string& prefix)
    : url_(Env(prefix + "_URL")), password_(Env(prefix + "_ADMIN_PASSWORD")) {
  const char* region = std::getenv((prefix + "_REGION").c_str());
  region_ = region != nullptr && *region != '\0' ? region : "RegionOne";
  while (!url_.empty() && url_.back() == '/') url_.pop_back();
  // nlohmann reads a braced list of string-keyed pairs as an object, while {"password"} alone
  // becomes a one-element array, which is what "methods" needs. Take care with the brace depth
  // when editing.
  const nlohmann::json auth = {
      {"auth",
       {{"identity",
         {{"methods", {"password"}},
          {"password", {{"user", {{"name", "admin"}, {"domain", {{"name", "Default"}}}, {"password", password_}}}}}}},
        {"scope", {{"project", {{"name", "admin"}, {"domain", {{"name", "Default"}}}}}}}}}};
  http::Request request{.method = "POST",
                        .url = url_ + "/v3/auth/tokens",
                        .headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}},
                        .body = auth.dump()};
  auto [response, err] = http::Send(request);
  if (err) throw std::runtime_error("Keystone sign-in: " + err.Message());
  if (response.status != 201) {
    throw std::runtime_error("Keystone sign-in answered " + std::to_string(response.status) + ": " + response.body);
  }
  // Keystone returns the token in this header, not in the JSON body. It is never renewed, so the
  // object is useful only as long as the token stays valid.
  token_ = response.headers.Get("X-Subject-Token");
}

nlohmann::json KeystoneAdmin::Call(const std::string& method, const std::string& path, const nlohmann::json* body,
                                   int expected) {
  http::Request request{.method = method,
                        .url = url_ + "/v3/" + path,
                        .headers = {{"Accept", "application/json"}, {"X-Auth-Token", token_}},
                        .body = std::nullopt};
  // A null body sends neither content nor Content-Type, as the GET and DELETE calls here need.
  if (body != nullptr) {
    request.headers.Add("Content-Type", "application/json");
    request.body = body->dump();
  }
  auto [response, err] = http::Send(request);
  if (err) throw std::runtime_error(method + " " + path + ": " + err.Message());
  if (response.status != expected) {
    throw std::runtime_error(method + " " + path + " answered " + std::to_string(response.status) + ": " +
                             response.body);
  }
  // Parsing an empty string would throw, and a 204 answer to a DELETE has no body, so that case
  // returns JSON null.
  if (response.body.empty()) return nlohmann::json();
  nlohmann::json answer = nlohmann::json::parse(response.body);
  // value() throws on anything but an object, hence the is_object test before it.
  if (answer.is_object() && answer.value("truncated", false)) {
    throw std::runtime_error(method + " " + path + ": the listing is truncated");
  }
  return answer;
}

std::string KeystoneAdmin::CreateDomain(const std::string& name) {
  const nlohmann::json body = {{"domain", {{"name", name}, {"enabled", true}}}};
  // On a mutable json, operator[] yields null for a missing member, so an answer without the id
  // throws at the conversion to std::string.
  return Call("POST", "domains", &body, 201)["domain"]["id"];
}

void KeystoneAdmin::DeleteDomain(const std::string& id) {
  const nlohmann::json body = {{"domain", {{"enabled", false}}}};
  // Keystone refuses to delete an enabled domain, so disabling has to come first.
  Call("PATCH", "domains/" + id, &body, 200);
  Call("DELETE", "domains/" + id, nullptr, 204);
}

std::string KeystoneAdmin::CreateUser(const std::string& domain_id, const std::string& name,
                                      const std::string& password) {
  const nlohmann::json body = {{"user", {{"domain_id", domain_id}, {"name", name}, {"password", password}}}};
  return Call("POST", "users", &body, 201)["user"]["id"];
}

std::string KeystoneAdmin::RoleID(const std::string& name) {
  const nlohmann::json roles = Call("GET", "roles?name=" + name, nullptr, 200)["roles"];
  // Both no match and several matches throw, so roles[0] below always exists.
  if (roles.size() != 1) throw std::runtime_error("no single role named " + name);
  return roles[0]["id"];
}

std::string KeystoneAdmin::CreateProject(const nlohmann::json& project) {
  const nlohmann::json body = {{"project", project}};
  return Call("POST", "projects", &body, 201)["project"]["id"];
}

void KeystoneAdmin::UpdateProject(const std::string& id, const nlohmann::json& changes) {
  const nlohmann::json body = {{"project", changes}};
  Call("PATCH", "projects/" + id, &body, 200);
}

void KeystoneAdmin::DeleteProject(const std::string& id) { Call("DELETE", "projects/" + id, nullptr, 204); }

nlohmann::json KeystoneAdmin::ListProjects(const std::string& domain_id) {
  return Call("GET", "projects?domain_id=" + domain_id, nullptr, 200)["projects"];
}

nlohmann::json KeystoneAdmin::ProjectsEndingWith(const std::string& domain_id, const std::string& suffix) {
  // The suffix is escaped because a raw "a&b" would end the filter at "a" and start another
  // parameter.
  return Call("GET", "projects?domain_id=" + domain_id + "&name__endswith=" + http::QueryEscape(suffix), nullptr,
              200)["projects"];
}

nlohmann::json KeystoneAdmin::Assignments(const std::string& user_id) {
  return Call("GET", "role_assignments?user.id=" + user_id, nullptr, 200)["role_assignments"];
}

bool KeystoneAdmin::HasRole(const std::string& project_id, const std::string& user_id, const std::string& role_id) {
  const nlohmann::json assignments =
      Call("GET", "role_assignments?scope.project.id=" + project_id + "&user.id=" + user_id + "&role.id=" + role_id,
           nullptr, 200)["role_assignments"];
  // The three filters are combined, so one remaining entry is enough. The query does not ask for
  // effective assignments, so a role held only through a group is not counted.
  return !assignments.empty();
}

void KeystoneAdmin::RevokeRole(const std::string& project_id, const std::string& user_id,
                               const std::string& role_id) {
  Call("DELETE", "projects/" + project_id + "/users/" + user_id + "/roles/" + role_id, nullptr, 204);
}

// Call has no way to pass X-Subject-Token, so the request is built here. X-Auth-Token authorises
// it and X-Subject-Token names the token to revoke; passing this object's own token makes its
// later calls fail.
void KeystoneAdmin::RevokeToken(const std::string& token) {
  const http::Request request{.method = "DELETE",
                              .url = url_ + "/v3/auth/tokens",
                              .headers = {{"X-Auth-Token", token_}, {"X-Subject-Token", token}},
                              .body = std::nullopt};
  auto [response, err] = http::Send(request);
  if (err) throw std::runtime_error("DELETE auth/tokens: " + err.Message());
  if (response.status != 204) {
    throw std::runtime_error("DELETE auth/tokens answered " + std::to_string(response.status) + ": " + response.body);
  }
}

}  // namespace e2e
