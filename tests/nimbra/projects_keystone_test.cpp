// Projects and role assignment against the test Keystone.
#include <cstdint>
#include <random>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "identity_fixture.h"
#include "nimbra/errors.h"
#include "nimbra/openstack/identity/v3/projects/requests.h"
#include "nimbra/openstack/identity/v3/roles/assignments.h"
#include "nimbra/openstack/identity/v3/roles/requests.h"

namespace projects_keystone_test {
namespace {

namespace projects = nimbra::identity::v3::projects;
namespace roles = nimbra::identity::v3::roles;
using json = nlohmann::json;

// The prefix "h5-test-" is eight characters long, and the listing test cuts it off with substr(8),
// so a change of its length must be made there too. The two random numbers keep a run from
// colliding with projects of another run, which would turn a create into a 409.
std::string UniqueName() {
  std::random_device random;
  return "h5-test-" + std::to_string(random()) + "-" + std::to_string(random());
}

// Creates projects for a test and deletes them afterwards.
class ProjectsKeystone : public ::testing::Test {
 protected:
  void SetUp() override { identity_fixture::SignIn(keystone_); }

  // GoogleTest runs this even when an ASSERT ended the test body early, so projects recorded by
  // then are still deleted. Nothing is recorded when no create succeeded, and the loop then does
  // nothing.
  void TearDown() override {
    for (const auto& id : created_) keystone_.client->Delete(keystone_.client->ServiceURL({"projects", id}));
  }

  // The new project, created enabled in the Default domain.
  projects::Project MustCreate(const std::string& name, std::map<std::string, json> extra) {
    projects::CreateOpts opts;
    opts.DomainID = keystone_.domain_id;
    opts.Enabled = true;
    opts.IsDomain = false;
    opts.Name = name;
    opts.Description = "created by the test";
    opts.Extra = std::move(extra);
    auto [project, err] = projects::Create(*keystone_.client, opts).Extract();
    // EXPECT is used because a fatal ASSERT can only stand in a function that returns void. The
    // test goes on with an empty Project, which is why callers assert that the ID is not empty
    // before they use it.
    EXPECT_FALSE(err) << err.Message();
    if (!project) return {};
    // Recording the ID before returning means that no later assertion in the test can leave the
    // project behind.
    created_.push_back(project->ID);
    return *project;
  }

  // The listed project of that ID from every page of the domain's enabled projects.
  std::optional<projects::Project> Listed(const std::string& id, const projects::ListOpts& opts) {
    auto [page, err] = projects::List(keystone_.client, &opts).AllPages();
    EXPECT_FALSE(err) << err.Message();
    // Without a page there is nothing to dereference below. The failure is already recorded, so a
    // caller that expects no project still fails when the listing itself went wrong.
    if (err) return std::nullopt;
    auto [list, extract_err] = projects::ExtractProjects(*page);
    EXPECT_FALSE(extract_err) << extract_err.Message();
    for (auto& p : list) {
      if (p.ID == id) return p;
    }
    return std::nullopt;
  }

  // Asking for enabled projects that are not domains is what makes a disabled project disappear
  // from this listing; the tests on disabled projects rest on that.
  projects::ListOpts DomainListing() const {
    projects::ListOpts opts;
    opts.DomainID = keystone_.domain_id;
    opts.Enabled = true;
    opts.IsDomain = false;
    return opts;
  }

  identity_fixture::Keystone keystone_;
  std::vector<std::string> created_;
};

TEST_F(ProjectsKeystone, ExtraMembersSurviveCreateUpdateAndListing) {
  const std::string name = UniqueName();
  const auto created = MustCreate(name, {{"PersNumber", 4242}, {"ParentPersNumber", 17}});
  ASSERT_FALSE(created.ID.empty());
  EXPECT_EQ(created.Name, name);
  EXPECT_EQ(created.DomainID, keystone_.domain_id);
  // JSON equality compares numbers by value, so 4242 equals 4242.0 here. Exact integers are
  // checked by the test with large numbers.
  EXPECT_EQ(created.Extra.at("PersNumber"), json(4242.0));
  EXPECT_EQ(created.Extra.at("ParentPersNumber"), json(17.0));
  // "links" was never sent: the service adds it, and as no declared field takes it, it ends up in
  // Extra.
  EXPECT_TRUE(created.Extra.contains("links"));

  projects::UpdateOpts update;
  update.Name = name + " renamed";
  update.Description = "Отдел кадров";
  // PersNumber is left out on purpose: the listing below must still show it as 4242, so an update
  // changes the extra members it names and keeps the others.
  update.Extra = {{"ParentPersNumber", 18}};
  auto [updated, update_err] = projects::Update(*keystone_.client, created.ID, update).Extract();
  ASSERT_FALSE(update_err) << update_err.Message();
  ASSERT_TRUE(updated.has_value());
  EXPECT_EQ(updated->Name, name + " renamed");

  const auto listed = Listed(created.ID, DomainListing());
  ASSERT_TRUE(listed.has_value()) << "the new project is not listed";
  EXPECT_EQ(listed->Name, name + " renamed");
  EXPECT_EQ(listed->Description, "Отдел кадров");
  EXPECT_TRUE(listed->Enabled);
  EXPECT_EQ(listed->Extra.at("PersNumber"), json(4242.0));
  EXPECT_EQ(listed->Extra.at("ParentPersNumber"), json(18.0));

  // A filter goes out as its own parameter, which the service applies.
  auto by_name = DomainListing();
  // Dropping the eight characters of the prefix leaves the two random numbers: "h5-test-12-34"
  // gives "12-34", which "h5-test-12-34 renamed" still contains. That makes a single match certain
  // enough to assert on.
  by_name.Filters = {{"name__contains", name.substr(8)}};
  auto [page, err] = projects::List(keystone_.client, &by_name).AllPages();
  ASSERT_FALSE(err) << err.Message();
  const auto matched = projects::ExtractProjects(*page).first;
  ASSERT_EQ(matched.size(), 1u);
  EXPECT_EQ(matched[0].ID, created.ID);
}

// Identifiers past 2^53, where doubles skip odd numbers, come back as stored.
TEST_F(ProjectsKeystone, LargePersNumbersComeBackExact) {
  // This is 9007199254740993. A double would round it to 9007199254740992, and pers + 2 to
  // 9007199254740996, so a detour through doubles on either path changes both values.
  const std::int64_t pers = (std::int64_t{1} << 53) + 1;
  const auto created = MustCreate(UniqueName(), {{"PersNumber", pers}, {"ParentPersNumber", pers + 2}});
  ASSERT_FALSE(created.ID.empty());
  const auto listed = Listed(created.ID, DomainListing());
  ASSERT_TRUE(listed.has_value()) << "the new project is not listed";
  for (const auto* project : {&created, &*listed}) {
    // The kind is checked first because get<std::int64_t>() would also convert a double without
    // complaint.
    ASSERT_TRUE(project->Extra.at("PersNumber").is_number_integer()) << project->Extra.at("PersNumber").dump();
    EXPECT_EQ(project->Extra.at("PersNumber").get<std::int64_t>(), pers);
    EXPECT_EQ(project->Extra.at("ParentPersNumber").get<std::int64_t>(), pers + 2);
  }
}

TEST_F(ProjectsKeystone, DisabledProjectsAreNotListedAsEnabled) {
  const auto created = MustCreate(UniqueName(), {{"PersNumber", 99}});
  ASSERT_FALSE(created.ID.empty());
  projects::UpdateOpts disable;
  disable.Enabled = false;
  ASSERT_FALSE(projects::Update(*keystone_.client, created.ID, disable).Err);
  // Listed also gives nothing when the listing fails, but it records a failure then, so this
  // passes only if the project is really absent.
  EXPECT_FALSE(Listed(created.ID, DomainListing()).has_value());
}

// The listing leaves a disabled project out; the lookup by name that follows
// a refused create finds it, with its PersNumber.
TEST_F(ProjectsKeystone, ADisabledProjectIsFoundByNameAfterItsCreateConflicts) {
  const std::string name = UniqueName();
  const auto created = MustCreate(name, {{"PersNumber", 4242}});
  ASSERT_FALSE(created.ID.empty());
  projects::UpdateOpts disable;
  disable.Enabled = false;
  ASSERT_FALSE(projects::Update(*keystone_.client, created.ID, disable).Err);

  auto [listed, list_err] = projects::ListAll(keystone_.client, DomainListing());
  ASSERT_FALSE(list_err) << list_err.Message();
  for (const auto& p : listed) EXPECT_NE(p.ID, created.ID);

  projects::CreateOpts again;
  again.DomainID = keystone_.domain_id;
  again.Name = name;
  // A disabled project keeps its name taken within the domain, so the service answers 409 though
  // the listing above did not show the project.
  ASSERT_NE(projects::Create(*keystone_.client, again).Extract().second.As<nimbra::ErrDefault409>(), nullptr);
  auto [found, err] = projects::FindByName(keystone_.client, keystone_.domain_id, name);
  ASSERT_FALSE(err) << err.Message();
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->ID, created.ID);
  EXPECT_FALSE(found->Enabled);
  EXPECT_EQ(json(found->Extra.at("PersNumber")), json(4242));
  // The suffixed name was never created; this shows that the lookup matches the whole name and not
  // just its beginning.
  EXPECT_FALSE(projects::FindByName(keystone_.client, keystone_.domain_id, name + "-free").first.has_value());
}

TEST_F(ProjectsKeystone, ServiceRefusalsSurfaceAsErrorKinds) {
  const std::string name = UniqueName();
  ASSERT_FALSE(MustCreate(name, {}).ID.empty());

  projects::CreateOpts same;
  same.DomainID = keystone_.domain_id;
  same.Name = name;
  auto err = projects::Create(*keystone_.client, same).Extract().second;
  const auto* conflict = err.As<nimbra::ErrDefault409>();
  ASSERT_NE(conflict, nullptr) << err.Message();
  EXPECT_EQ(conflict->Actual, 409);

  projects::UpdateOpts update;
  update.Description = "x";
  // From here on err holds another error, so conflict, which came from the earlier one, must not
  // be read after this line. The ID has the usual form but names no project, which gives a 404.
  err = projects::Update(*keystone_.client, "0000000000000000000000000000dead", update).Err;
  EXPECT_NE(err.As<nimbra::ErrDefault404>(), nullptr) << err.Message();
}

TEST_F(ProjectsKeystone, AdminRoleAssignedOnACreatedProjectAgainAndAgain) {
  const auto created = MustCreate(UniqueName(), {});
  ASSERT_FALSE(created.ID.empty());
  roles::AssignOpts opts;
  opts.UserID = keystone_.admin_user_id;
  opts.ProjectID = created.ID;
  // The second round repeats an assignment that already exists, and it has to succeed like the
  // first: callers may assign without looking first.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto err = roles::Assign(*keystone_.client, keystone_.admin_role_id, opts).ExtractErr();
    EXPECT_FALSE(err) << "attempt " << attempt << ": " << err.Message();
  }

  const auto err = roles::Assign(*keystone_.client, "0000000000000000000000000000dead", opts).ExtractErr();
  EXPECT_NE(err.As<nimbra::ErrDefault404>(), nullptr) << err.Message();
  // Unescaped, "x/../ROLE" would come out as ROLE and succeed; escaped, it
  // names no role.
  const auto escaped = roles::Assign(*keystone_.client, "x/../" + keystone_.admin_role_id, opts).ExtractErr();
  EXPECT_NE(escaped.As<nimbra::ErrDefault404>(), nullptr) << escaped.Message();
}

// The listing of one user's assignments of one role names the project that
// got the role and not the one that did not.
TEST_F(ProjectsKeystone, AssignmentListingNamesTheProjectsWithTheRole) {
  const auto granted = MustCreate(UniqueName(), {});
  const auto other = MustCreate(UniqueName(), {});
  roles::AssignOpts assign;
  assign.UserID = keystone_.admin_user_id;
  assign.ProjectID = granted.ID;
  ASSERT_FALSE(roles::Assign(*keystone_.client, keystone_.admin_role_id, assign).ExtractErr());

  // No project is given, so the answer covers whatever this user holds this role on. The test
  // therefore looks for two particular IDs and does not compare the whole set.
  roles::ListAssignmentsOpts opts;
  opts.UserID = keystone_.admin_user_id;
  opts.RoleID = keystone_.admin_role_id;
  auto [list, err] = roles::ListAssignments(*keystone_.client, opts);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_FALSE(list.Truncated);
  std::set<std::string> projects;
  for (const auto& a : list.Assignments) {
    EXPECT_EQ(a.UserID, keystone_.admin_user_id);
    EXPECT_EQ(a.RoleID, keystone_.admin_role_id);
    // An assignment that is not on a project has an empty ProjectID and says nothing about the two
    // projects.
    if (!a.ProjectID.empty()) projects.insert(a.ProjectID);
  }
  EXPECT_TRUE(projects.contains(granted.ID));
  EXPECT_FALSE(projects.contains(other.ID));
}

}  // namespace
}  // namespace projects_keystone_test
