// The fixed values bench_sync's peers answer with and its bare client sends.
#pragma once

#include <string>

#include <fmt/core.h>

namespace bench_sync {

inline constexpr int kFirstPersNumber = 100000;
inline const std::string kToken = "gAAAAABbenchmarktokenbenchmarktokenbenchmarktoken";
inline const std::string kApiKey = "bench-api-key";
inline const std::string kDomain = "bench-domain";
inline const std::string kAdminRole = "bench-admin-role";
inline const std::string kCloudAdmin = "bench-cloud-admin";
inline const std::string kCreatedID = "0123456789abcdef0123456789abcdef";

inline std::string ProjectID(int pers) { return fmt::format("{:032x}", pers); }

}  // namespace bench_sync
