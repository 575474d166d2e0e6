// projects_sync Keystone: the identity service the tool talks to, signed in
// with the run's settings and seen through the IdentityService interface.
//
// Thread safety: the service may be used from several threads at once; the
// identity client behind it is shared (kept-alive connections per thread).
#pragma once

#include <memory>

#include "projects_sync/identity.h"
#include "projects_sync/settings.h"

namespace projects_sync {

// Signs in with the settings' user name, password, domain name and project
// name and obtains the identity v3 service of the settings' region; the
// service works on settings.domainID for settings.cloudAdminID and
// settings.adminRoleID. An empty identity_endpoint ("section openstack has no
// identity_endpoint"), sign-in and endpoint failures throw StepFailed.
std::unique_ptr<IdentityService> SignInToKeystone(const Settings& settings);

}  // namespace projects_sync
