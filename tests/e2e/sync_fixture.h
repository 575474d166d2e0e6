// The fixture of the tool's end-to-end runs against the real Keystone (from
// scripts/start-keystone.sh) and the local HTTPS unit directory behind a
// throw-away CA: a fresh Keystone domain per test, deleted afterwards, its
// cloud administrator and the admin role, the directory's units, and the
// configuration of a run. Tests may run at once: each has its domain and a
// directory on a port of its own.
#pragma once

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "keystone_admin.h"
#include "local_directory.h"
#include "tool_runner.h"

namespace e2e::sync_fixture {

using nlohmann::json;

// Spaces and reserved characters: the key must arrive percent-encoded and whole.
inline const std::string kApiKey = "e2e key&x=1/+";

inline std::string RandomSuffix() {
  std::random_device device;
  return std::to_string(std::uniform_int_distribution<unsigned>(0, 999999999)(device));
}

// One unit of the directory's list, as the directory writes it.
inline json Unit(int id, std::optional<int> pers, std::optional<int> parent, const std::string& brief,
          const std::string& name, int hidden = 0) {
  return {{"Id", id},           {"OrgInn", "5408100177"},
          {"Name", name},       {"ParentId", parent ? json(*parent) : json(nullptr)},
          {"LevelIdx", 0},      {"IsHidden", hidden},
          {"BriefName", brief}, {"CreateOrderDate", "2020-01-10 00:00:00"},
          {"PersNumber", pers ? json(*pers) : json(nullptr)},
          {"Code", std::to_string(5000000 + id)}};
}

// What the admin sees of the test's domain: every project and every role of
// the cloud administrator, in one comparable text.
inline std::string Snapshot(KeystoneAdmin& admin, const std::string& domain_id, const std::string& user_id) {
  std::vector<std::string> assignments;
  for (const json& a : admin.Assignments(user_id)) assignments.push_back(a.dump());
  std::sort(assignments.begin(), assignments.end());
  json projects = json::object();
  for (const json& p : admin.ListProjects(domain_id)) projects[p["name"].get<std::string>()] = p;
  return projects.dump(1) + "\n" + json(assignments).dump(1);
}

inline const json kThreeUnits = json::array({Unit(1, 100, std::nullopt, "гц", "Головной центр"),
                                             Unit(2, 200, 1, "о1", "Отдел один"), Unit(3, 300, 1, "о3", "Отдел три")});

// The throw-away CA and the directory's certificate, made once per binary.
class Tls {
 public:
  static const Tls& Get() {
    static const Tls tls;
    return tls;
  }
  std::string ca() const { return (dir_.path() / "ca.pem").string(); }
  std::string cert() const { return (dir_.path() / "server.pem").string(); }
  std::string key() const { return (dir_.path() / "server-key.pem").string(); }

 private:
  Tls() {
    const std::string command = std::string("'") + PROJECTS_SYNC_MAKE_CA + "' '" + dir_.path().string() + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
  }
  TempDir dir_;
};

class SyncKeystoneTest : public testing::Test {
 protected:
  void SetUp() override {
    try {
      admin_ = std::make_unique<KeystoneAdmin>(KeystonePrefix());
    } catch (const std::exception& e) {
      GTEST_FAIL() << e.what();
    }
    domain_id_ = admin_->CreateDomain("e2e-" + RandomSuffix());
    cloud_admin_id_ = admin_->CreateUser(domain_id_, "cloud_admin", "unused-" + RandomSuffix());
    admin_role_id_ = admin_->RoleID("admin");
    directory_ = std::make_unique<LocalDirectory>(LocalDirectory::Options{.cert_file = Tls::Get().cert(),
                                                                          .key_file = Tls::Get().key(),
                                                                          .api_key = kApiKey});
  }

  // The prefix of the variables that name the Keystone to run against.
  virtual std::string KeystonePrefix() const { return "KEYSTONE_TEST"; }

  void TearDown() override {
    directory_.reset();
    if (admin_ && !domain_id_.empty()) admin_->DeleteDomain(domain_id_);
  }

  // The configuration of a run: the admin signs in, the cloud administrator
  // gets the role. `password` replaces the admin's when set.
  std::string Config(bool with_directory_section = true, std::optional<std::string> password = std::nullopt,
                     const std::string& api_key = kApiKey) {
    std::string config = "[openstack]\nprojects_domain_id = " + domain_id_ + "\nuser_role_id = unused\n" +
                         "admin_role_id = " + admin_role_id_ + "\ncloud_admin_id = " + cloud_admin_id_ +
                         "\nidentity_endpoint = " + admin_->Url() +
                         "\ndomain_name = Default\nproject_name = admin\nusername = admin\npassword = " +
                         password.value_or(admin_->Password()) + "\nregion = " + admin_->Region() + "\n";
    if (with_directory_section) config += "\n[" + directory_->Section() + "]\napi1_key = " + api_key + "\n";
    return config;
  }

  ToolRun Run(const json& units, const std::string& config, Stdout stdout_target = Stdout::kCaptured,
              std::vector<std::string> args = {}) {
    directory_->SetUnits(units.dump());
    TempDir work;
    work.Write("project_and_roles.conf", config);
    return RunProgram(PROJECTS_SYNC_TOOL, work.path(),
                      {.args = std::move(args),
                       .extra_env = {"CURL_CA_BUNDLE=" + Tls::Get().ca()},
                       .limit = std::chrono::seconds(120),
                       .stdout_target = stdout_target});
  }

  ToolRun RunWith(const json& units, std::vector<std::string> args) {
    return Run(units, Config(), Stdout::kCaptured, std::move(args));
  }

  // The domain's projects by name.
  std::map<std::string, json> Projects() {
    std::map<std::string, json> byName;
    for (const json& p : admin_->ListProjects(domain_id_)) byName[p["name"]] = p;
    return byName;
  }

  // The identifiers of kThreeUnits' projects after a plain run.
  struct ThreeProjects {
    std::string gc, o1, o3;
  };
  ThreeProjects SyncThreeUnits() {
    const ToolRun run = Run(kThreeUnits, Config());
    EXPECT_EQ(run.exit_status, 0) << run.err;
    const auto projects = Projects();
    if (projects.size() != 3u) throw std::runtime_error("not three projects: " + json(projects).dump(1));
    return {projects.at("ГЦ [100]")["id"], projects.at("О1 [200]")["id"], projects.at("О3 [300]")["id"]};
  }

  // A run with `args` that finds `units` in step: the first line and the
  // summary only, and nothing changed in Keystone.
  void ExpectInStep(const json& units, std::vector<std::string> args, int unchanged) {
    const std::string before = Snapshot(*admin_, domain_id_, cloud_admin_id_);
    const ToolRun run = RunWith(units, std::move(args));
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, "Syncing projects...\nDone: 0 created, 0 updated, " + std::to_string(unchanged) +
                           " unchanged, 0 roles assigned, 0 stale, 0 disabled, 0 enabled again\n");
    EXPECT_EQ(Snapshot(*admin_, domain_id_, cloud_admin_id_), before);
  }

  std::unique_ptr<KeystoneAdmin> admin_;
  std::unique_ptr<LocalDirectory> directory_;
  std::string domain_id_;
  std::string cloud_admin_id_;
  std::string admin_role_id_;
};

}  // namespace e2e::sync_fixture
