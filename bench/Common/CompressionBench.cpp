// Pack/unpack throughput of both modes next to direct zlib and liblzma calls with the same
// settings, to measure what the packed-data layer adds.
#include "Common/Compression.h"
#include "Common/CompressionLzma.h"

#include <benchmark/benchmark.h>
#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

using Yalmo::ByteBuffer;
using Yalmo::Compression;

// 1 MiB: text-like runs with random stretches between them.
const std::vector<unsigned char>& Plain() {
    // Built once, on the first call. The fixed seed gives the same bytes on every run, so results
    // can be compared between runs.
    static const std::vector<unsigned char> sData = [] {
        std::vector<unsigned char> data(1u << 20);
        std::mt19937 rng(3);
        const char* words[] = {"resource ", "archive ", "packed ", "stream ", "loader ", "portal "};
        for (size_t i = 0; i < data.size();) {
            // One draw in eight adds 64 random bytes, the others a word of 7 to 9 bytes, so a
            // little over half of the data is random and hardly shrinks. The inner bounds checks
            // cut the last piece off at exactly 1 MiB.
            if (rng() % 8 == 0) {
                for (int k = 0; k < 64 && i < data.size(); ++k) data[i++] = static_cast<unsigned char>(rng());
            } else {
                for (const char* p = words[rng() % 6]; *p != 0 && i < data.size(); ++p)
                    data[i++] = static_cast<unsigned char>(*p);
            }
        }
        return data;
    }();
    return sData;
}

// Packs the plain data on the first request for a mode and keeps the result. The benchmarks call
// it before their timed loop, so this packing is not measured. The mode is used as an index, so
// its value must be 0 or 1.
const std::vector<unsigned char>& PackedData(Yalmo::PackMode mode) {
    static std::vector<unsigned char> sPacked[2];
    auto& packed = sPacked[mode];
    if (packed.empty()) {
        ByteBuffer buffer;
        buffer.Attach(Plain().data(), Plain().size());
        Compression::Pack(buffer, mode);
        packed.assign(buffer.Data(), buffer.Data() + buffer.Size());
    }
    return packed;
}

// Counts unpacked bytes for packing and unpacking alike, so the rates of all benchmarks here can
// be compared directly.
void SetBytes(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(Plain().size()));
}

void BM_Pack(benchmark::State& state) {
    const auto mode = static_cast<Yalmo::PackMode>(state.range(0));
    for (auto _ : state) {
        // Only the set-up is left out of the time. The buffer's destruction at the end of the pass
        // is timed, just as BM_Pack_Direct times the release of its output block.
        state.PauseTiming();
        ByteBuffer buffer;
        buffer.Attach(Plain().data(), Plain().size());
        state.ResumeTiming();
        if (!Compression::Pack(buffer, mode)) state.SkipWithError("Pack failed");
        benchmark::DoNotOptimize(buffer.Data());
    }
    SetBytes(state);
}

void BM_Pack_Direct(benchmark::State& state) {
    const auto& plain = Plain();
    const bool zip = state.range(0) == Yalmo::_PACK_ZIP;
    for (auto _ : state) {
        // Leaves room for data that does not shrink: for 1048576 bytes the block has 1048576 +
        // 349525 + 148 = 1398249 bytes, well above the worst case of compress2.
        const size_t capacity = plain.size() + plain.size() / 3 + 148;
        std::unique_ptr<unsigned char[]> out(new unsigned char[capacity]); // uninitialised, like the packer's block
        if (zip) {
            uLongf length = capacity;
            if (compress2(out.get(), &length, plain.data(), plain.size(), Z_DEFAULT_COMPRESSION) != Z_OK)
                state.SkipWithError("compress2 failed");
        } else {
            lzma_options_lzma options;
            Yalmo::LzmaEncoderOptions(options);
            // The dictionary follows the input size through the packer's own helper, so both sides
            // encode with the same settings.
            options.dict_size = Yalmo::LzmaEncoderDictionary(plain.size());
            lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
            // This is the write position in out: the encoder starts at 0 and advances it to the
            // packed length.
            size_t length = 0;
            if (lzma_raw_buffer_encode(filters, nullptr, plain.data(), plain.size(), out.get(), &length, capacity) !=
                LZMA_OK)
                state.SkipWithError("lzma encode failed");
        }
        benchmark::DoNotOptimize(out.get());
    }
    SetBytes(state);
}

void BM_Unpack(benchmark::State& state) {
    const auto& packed = PackedData(static_cast<Yalmo::PackMode>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        ByteBuffer buffer;
        buffer.Attach(packed.data(), packed.size());
        state.ResumeTiming();
        if (!Compression::Unpack(buffer)) state.SkipWithError("Unpack failed");
        benchmark::DoNotOptimize(buffer.Data());
    }
    SetBytes(state);
}

// Decodes the same packed bytes as BM_Unpack with the libraries alone. It therefore has to know
// the layout: the compressed data starts at byte 20 in both modes, and in the LZMA mode the five
// property bytes are at byte 8.
void BM_Unpack_Direct(benchmark::State& state) {
    const bool zip = state.range(0) == Yalmo::_PACK_ZIP;
    const auto& packed = PackedData(zip ? Yalmo::_PACK_ZIP : Yalmo::_PACK_7Z);
    const size_t size = Plain().size();
    for (auto _ : state) {
        std::unique_ptr<unsigned char[]> out(new unsigned char[size]);
        if (zip) {
            uLongf length = size;
            if (uncompress(out.get(), &length, packed.data() + 20, packed.size() - 20) != Z_OK)
                state.SkipWithError("uncompress failed");
        } else {
            // The properties are decoded under the plain LZMA1 id, which allocates the options.
            // The id is then changed to LZMA1EXT, because only that variant takes the unpacked
            // size and the end marker flag set below.
            lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
            lzma_properties_decode(&filters[0], nullptr, packed.data() + 8, 5);
            auto* options = static_cast<lzma_options_lzma*>(filters[0].options);
            filters[0].id = LZMA_FILTER_LZMA1EXT;
            // Matches can not reach back before the start of the output, so a dictionary as large
            // as the output is enough, whatever size the properties name.
            options->dict_size = static_cast<uint32_t>(std::max<size_t>(size, LZMA_DICT_SIZE_MIN));
            // With the size given, an end marker may be present but is not required.
            options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
            lzma_set_ext_size(*options, size);
            lzma_stream stream = LZMA_STREAM_INIT;
            const lzma_ret started = lzma_raw_decoder(&stream, filters);
            // liblzma allocated the options with malloc, as no allocator was passed, and the
            // decoder no longer needs them once it is set up.
            free(options);
            if (started != LZMA_OK) state.SkipWithError("lzma decoder failed");
            stream.next_in = packed.data() + 20;
            stream.avail_in = packed.size() - 20;
            stream.next_out = out.get();
            stream.avail_out = size;
            lzma_ret result;
            // Ends when the output is full or the decoder returns anything but LZMA_OK. Cut input
            // ends it too, since liblzma reports an error once calls make no progress. The byte
            // count after the loop decides about success.
            do {
                result = lzma_code(&stream, LZMA_FINISH);
            } while (result == LZMA_OK && stream.total_out < size);
            if (stream.total_out != size) state.SkipWithError("lzma decode failed");
            lzma_end(&stream);
        }
        benchmark::DoNotOptimize(out.get());
    }
    SetBytes(state);
}

// Read position of ReadMemory in a packed buffer; mPos never passes the buffer's size.
struct Cursor {
    const std::vector<unsigned char>* mData;
    size_t mPos = 0;
};

// On entry length is the room in buffer, on return the bytes delivered. With 100 bytes left and 64
// asked for each time, the calls give 64, 36 and then 0, which marks the end.
bool ReadMemory(void* self, void* buffer, size_t* length) {
    auto* c = static_cast<Cursor*>(self);
    const size_t n = std::min(*length, c->mData->size() - c->mPos);
    std::memcpy(buffer, c->mData->data() + c->mPos, n);
    c->mPos += n;
    *length = n;
    return true;
}

// Takes everything it is given, so length is left as it was.
bool WriteMemory(void* self, const void* buffer, size_t* length) {
    auto* out = static_cast<std::vector<unsigned char>*>(self);
    out->insert(out->end(), static_cast<const unsigned char*>(buffer),
                static_cast<const unsigned char*>(buffer) + *length);
    return true;
}

void BM_UnpackStream(benchmark::State& state) {
    const auto& packed = PackedData(static_cast<Yalmo::PackMode>(state.range(0)));
    std::vector<unsigned char> out;
    // Reserved once; clear keeps the capacity, so growing the vector is not part of the time.
    out.reserve(Plain().size());
    for (auto _ : state) {
        out.clear();
        Cursor cursor{&packed};
        if (!Compression::UnpackStream(ReadMemory, &cursor, WriteMemory, &out) || out.size() != Plain().size())
            state.SkipWithError("UnpackStream failed");
    }
    SetBytes(state);
}

} // namespace

// The argument arrives as state.range(0) and is cast back to the pack mode, so each benchmark runs
// once per mode.
BENCHMARK(BM_Pack)->Arg(Yalmo::_PACK_ZIP)->Arg(Yalmo::_PACK_7Z)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pack_Direct)->Arg(Yalmo::_PACK_ZIP)->Arg(Yalmo::_PACK_7Z)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Unpack)->Arg(Yalmo::_PACK_ZIP)->Arg(Yalmo::_PACK_7Z)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Unpack_Direct)->Arg(Yalmo::_PACK_ZIP)->Arg(Yalmo::_PACK_7Z)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnpackStream)->Arg(Yalmo::_PACK_ZIP)->Arg(Yalmo::_PACK_7Z)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
