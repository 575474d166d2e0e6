// bench_units_decode: decoding the unit directory's reply.
//
// Generates 100,000 units shaped like the directory's list (a forest a few
// levels deep, Cyrillic names, order dates, some absent fields), then times
// records::DecodeJson into Units plus CalculateTree against a bare
// nlohmann::json::parse of the same bytes (best of several runs each) and
// measures each phase's peak heap with a counting allocator. Prints both
// throughputs and peaks; the last line is the ratio of the two times.
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <new>
#include <random>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "records/json.h"
#include "records/unit.h"

namespace {

// Heap bytes in use, as the allocator sizes the blocks; single-threaded.
std::size_t heap_in_use = 0;
std::size_t heap_peak = 0;

void* Allocate(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  heap_in_use += malloc_usable_size(p);
  heap_peak = std::max(heap_peak, heap_in_use);
  return p;
}

void Release(void* p) {
  if (p == nullptr) return;
  heap_in_use -= malloc_usable_size(p);
  std::free(p);
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }

namespace {

constexpr int kUnits = 100'000;
constexpr int kRuns = 5;

const char* const kKinds[] = {"Кафедра", "Отдел", "Лаборатория", "Управление", "Сектор", "Институт"};
const char* const kTopics[] = {"информационных технологий",     "прикладной математики", "кадрового обеспечения",
                               "международного сотрудничества", "теоретической физики",  "экономики и финансов"};

std::string Date(std::mt19937_64& rng) {
  return fmt::format("{:04}-{:02}-{:02} 00:00:00", 1995 + rng() % 28, 1 + rng() % 12, 1 + rng() % 28);
}

// A JSON array of kUnits units; every parent is in the list.
std::string GenerateUnits() {
  std::mt19937_64 rng(20240601);
  std::vector<int> depth(kUnits);
  std::vector<int> parent(kUnits, -1);
  for (int i = 0; i < kUnits; ++i) {
    if (i >= 20) {
      // Parents come from earlier units, at most five levels deep.
      do parent[i] = static_cast<int>(rng() % i);
      while (depth[parent[i]] >= 5);
      depth[i] = depth[parent[i]] + 1;
    }
  }
  std::vector<int> order(kUnits);
  for (int i = 0; i < kUnits; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), rng);

  std::string out = "[";
  for (int n = 0; n < kUnits; ++n) {
    int i = order[n];
    const char* kind = kKinds[rng() % std::size(kKinds)];
    const char* topic = kTopics[rng() % std::size(kTopics)];
    bool closed = rng() % 10 == 0;
    if (n > 0) out += ",\n";
    fmt::format_to(std::back_inserter(out),
                   R"({{"Id":{},"OrgInn":"7701234567","Name":"{} {} №{}","ParentId":{},"LevelIdx":{},"IsHidden":{},)"
                   R"("OKVED":{},"BriefName":"{}{}-{}","CreateOrderNo":"{}-к","CreateOrderDate":"{}",)"
                   R"("CloseOrderNo":{},"CloseOrderDate":{},"ChiefName":"Иванов Иван Иванович","PersNumber":{},)"
                   R"("Code":"{:07}","SortNumber":{},"ChiefTabN":"{:06}"}})",
                   100000 + i, kind, topic, i, parent[i] < 0 ? "null" : std::to_string(100000 + parent[i]), depth[i],
                   rng() % 20 == 0 ? 1 : 0, rng() % 3 == 0 ? "null" : "\"85.22\"", "КИТ", depth[i], i, rng() % 1000,
                   Date(rng), closed ? fmt::format("\"{}-к\"", rng() % 1000) : "null",
                   closed ? "\"" + Date(rng) + "\"" : "null", rng() % 10 == 0 ? "null" : std::to_string(500000 + i),
                   rng() % 10000000, rng() % 4 == 0 ? "null" : std::to_string(rng() % 1000), rng() % 1000000);
  }
  out += "]";
  return out;
}

struct Measure {
  double best_ms = 1e300;
  std::size_t peak_bytes = 0;  // heap in use at the phase's peak, input included
};

// Runs `phase` kRuns times; `phase` returns what it built, which is freed
// outside the timing.
template <class Phase>
Measure Run(Phase phase) {
  Measure m;
  for (int run = 0; run < kRuns; ++run) {
    heap_peak = heap_in_use;
    auto start = std::chrono::steady_clock::now();
    auto built = phase();
    auto stop = std::chrono::steady_clock::now();
    m.best_ms = std::min(m.best_ms, std::chrono::duration<double, std::milli>(stop - start).count());
    m.peak_bytes = std::max(m.peak_bytes, heap_peak);
  }
  return m;
}

double Mb(std::size_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

void Report(const char* what, const Measure& m, std::size_t input) {
  fmt::print("{:<36} {:8.1f} ms {:8.1f} MB/s   peak heap {:7.1f} MB ({:.2f}x input)\n", what, m.best_ms,
             Mb(input) / (m.best_ms / 1000.0), Mb(m.peak_bytes), static_cast<double>(m.peak_bytes) / input);
}

}  // namespace

int main() {
  const std::string input = GenerateUnits();
  fmt::print("{} units, {:.1f} MB of JSON, best of {} runs\n", kUnits, Mb(input.size()), kRuns);

  records::Units check;
  if (core::Error err = records::DecodeJson(input, check)) {
    fmt::print(stderr, "decode failed: {}\n", err.Message());
    return 1;
  }
  std::size_t roots = 0;
  for (const records::Unit& u : check.CalculateTree()) roots += u.ParentId ? 0 : 1;
  if (check.size() != static_cast<std::size_t>(kUnits) || roots != 20) {
    fmt::print(stderr, "decoded {} units with {} roots\n", check.size(), roots);
    return 1;
  }
  check = records::Units();

  Measure decode = Run([&] {
    records::Units units;
    if (records::DecodeJson(input, units)) std::abort();
    units.CalculateTree();
    return units;
  });
  Measure parse = Run([&] { return nlohmann::json::parse(input); });

  Report("records::DecodeJson + CalculateTree", decode, input.size());
  Report("nlohmann::json::parse", parse, input.size());
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  fmt::print("process max RSS {:.1f} MB\n", usage.ru_maxrss / 1024.0);
  fmt::print("ratio (decode + tree) / parse: {:.2f}\n", decode.best_ms / parse.best_ms);
  return 0;
}
