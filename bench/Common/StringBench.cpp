// String append/insert and Hash lookup against std::u16string / std::unordered_multimap, side by
// side. After the usual table it prints the ratio Yalmo time / std time for each pair.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "Common/Hash.h"
#include "Common/String.h"
#include "Common/StringFormatter.h"

using namespace Yalmo;

namespace {

// The insert benchmarks pass the length 6 by hand, so it has to change together with this text.
const char16_t kPiece[] = u"piece-";

// Every pass starts from an empty string, so the growth of its storage is timed too: 100 appends
// end at 600 units. One append counts as one item.
void Append_Yalmo(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        String s;
        for (int i = 0; i < n; ++i) s += kPiece;
        benchmark::DoNotOptimize(s.Str());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
void Append_Std(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        std::u16string s;
        for (int i = 0; i < n; ++i) s += kPiece;
        benchmark::DoNotOptimize(s.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// The insert position follows the growing length: the 9 units of the start text give position 4,
// and the next insert, at 15 units, goes to 7. The units behind the middle have to make room each
// time, so the cost of an insert rises with n.
void InsertMiddle_Yalmo(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        String s(u"start-end");
        for (int i = 0; i < n; ++i) s.Insert(s.Length() / 2, kPiece, 6);
        benchmark::DoNotOptimize(s.Str());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
void InsertMiddle_Std(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        std::u16string s(u"start-end");
        for (int i = 0; i < n; ++i) s.insert(s.size() / 2, kPiece, 6);
        benchmark::DoNotOptimize(s.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// Both lookup benchmarks take their keys from here, so they search the same names in the same
// order. The longest, with number 4999, has 23 units and fits the buffer easily.
std::vector<std::u16string> Keys(int n) {
    std::vector<std::u16string> keys;
    for (int i = 0; i < n; ++i) {
        char16_t buf[64];
        StringFormatter::FormatBuffer(buf, 64, u"Skin\\Main\\image%d.png", i);
        keys.emplace_back(buf);
    }
    return keys;
}

// The table is filled before the timed loop, so only lookups count. Every key searched was
// inserted, which is why the result is used without a check for a miss.
void HashLookup_Yalmo(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const auto keys = Keys(n);
    Hash<KeyValue<String, int>> h;
    for (int i = 0; i < n; ++i) h.Insert({String(keys[static_cast<std::size_t>(i)].c_str()), i});
    std::size_t i = 0;
    for (auto _ : state) {
        auto it = h.Find(keys[i].c_str());
        benchmark::DoNotOptimize(it->mValue);
        // Walks through all keys in turn and wraps with a comparison, which keeps a division out
        // of the timed loop.
        if (++i == keys.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
void HashLookup_Std(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const auto keys = Keys(n);
    std::unordered_multimap<std::u16string, int> h;
    for (int i = 0; i < n; ++i) h.emplace(keys[static_cast<std::size_t>(i)], i);
    std::size_t i = 0;
    for (auto _ : state) {
        // Look up by a plain pointer, as the engine does (the std map needs a key object).
        auto it = h.find(std::u16string(keys[i].c_str()));
        benchmark::DoNotOptimize(it->second);
        if (++i == keys.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(Append_Yalmo)->Arg(100)->Arg(1000);
BENCHMARK(Append_Std)->Arg(100)->Arg(1000);
BENCHMARK(InsertMiddle_Yalmo)->Arg(100)->Arg(1000);
BENCHMARK(InsertMiddle_Std)->Arg(100)->Arg(1000);
BENCHMARK(HashLookup_Yalmo)->Arg(100)->Arg(5000);
BENCHMARK(HashLookup_Std)->Arg(100)->Arg(5000);

// Records each run's time per iteration, then prints Yalmo/Std ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Keeps one time per name, so a later run with the same name replaces the earlier one. The
    // base class then prints the usual table.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) mTimes[r.benchmark_name()] = r.GetAdjustedCPUTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void PrintRatios() const {
        std::printf("\nratio (Yalmo CPU time / std CPU time; < 1 means Yalmo is faster):\n");
        for (const auto& [name, time] : mTimes) {
            // "Append_Yalmo/100" is looked up as "Append_Std/100" and printed as "Append/100"; the
            // 6 is the length of "_Yalmo". A pair whose std half did not run, for instance because
            // of a filter, or has a time of zero gets no line.
            const auto at = name.find("_Yalmo");
            if (at == std::string::npos) continue;
            std::string other = name;
            other.replace(at, 6, "_Std");
            const auto it = mTimes.find(other);
            if (it != mTimes.end() && it->second > 0)
                std::printf("  %-28s %6.2f\n", name.substr(0, at).append(name.substr(at + 6)).c_str(),
                            time / it->second);
        }
    }

private:
    std::map<std::string, double> mTimes;
};

} // namespace

// Written out instead of BENCHMARK_MAIN because the reporter must be passed to the run and still
// exist afterwards: the ratios need the times of both halves of a pair.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
