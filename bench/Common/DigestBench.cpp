// Digest throughput next to OpenSSL's MD5 over the same buffer (a length that is not a multiple
// of 64, so both compute the same standard MD5).
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>

#include "Common/MessageDigest.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

const std::vector<unsigned char>& Buffer() {
    static const std::vector<unsigned char> sBuffer = [] {
        std::vector<unsigned char> data((4u << 20) + 13);
        std::mt19937 rng(1);
        for (auto& b : data) b = static_cast<unsigned char>(rng());
        return data;
    }();
    return sBuffer;
}

void BM_Digest_Yalmo(benchmark::State& state) {
    const auto& data = Buffer();
    for (auto _ : state) benchmark::DoNotOptimize(Yalmo::MessageDigest::Digest(data.data(), data.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}

void BM_Digest_OpenSSL(benchmark::State& state) {
    const auto& data = Buffer();
    unsigned char md[MD5_DIGEST_LENGTH];
    for (auto _ : state) {
        MD5(data.data(), data.size(), md);
        benchmark::DoNotOptimize(md);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}

} // namespace

BENCHMARK(BM_Digest_Yalmo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Digest_OpenSSL)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
