// The fixed values bench_sync's peers answer with and its bare client sends,
// and the projects of the bench's units, which bench_plan plans too.
#pragma once

#include <optional>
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

// Unit i's project as a run leaves it: its cleaned BriefName, its name, its
// description, and its parent's PersNumber (none for the first ten units).
inline std::string BriefName(int i) { return fmt::format("ЛАБ{}", i); }
inline std::string ProjectName(int i) { return fmt::format("{} [{}]", BriefName(i), kFirstPersNumber + i); }
inline std::string Description(int i) { return fmt::format("Лаборатория номер {} отдела {}", i, i / 10); }
inline std::optional<int> ParentPersNumber(int i) {
  return i < 10 ? std::nullopt : std::optional(kFirstPersNumber + (i - 10) / 10);
}

}  // namespace bench_sync
