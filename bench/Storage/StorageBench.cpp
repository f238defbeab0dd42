// StorageBench [FOLDER]: 10,000 resources of 200 B to 64 KB (seeded sizes and bytes) read in
// random order from the hash archive, from loose files on disk and from an SQLite table, in
// the same run on the same files; then the open time (also of HashArchive::Open alone, which
// the goal of at most 1 ms for this 16,384-record archive closed cleanly is about) and the cost
// of replacing 10% of them.
// Prints milliseconds and the ratios (peer time / hash archive time: above 1 means faster).
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "Common/StringEncoding.h"
#include "Storage/HashArchive.h"

using namespace Yalmo;

namespace {

// The index is printed with five digits in MakeResources, and the first tenth of the shuffled
// order picks the resources to replace, so the replace batch grows with this count.
constexpr int kCount = 10000;
constexpr int kRounds = 5;
constexpr int kOpenRounds = 200;
// With one record for each of the 10,000 names, about 61% of the table is in use (10,000 /
// 16,384).
constexpr _dword kCapacity = 16384;

using Clock = std::chrono::steady_clock;

// The clock is monotonic, so a change of the system time can't distort a measurement. The result
// keeps fractions of a millisecond, which the open times need.
double Ms(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Resource {
    std::string mName; // "r/NN/NNNNN.bin"
    std::vector<_byte> mBytes;
};

// Draws from the caller's generator, which main goes on using for the shuffle and the
// replacements. Adding or removing a draw here therefore changes all the later random data too.
std::vector<Resource> MakeResources(std::mt19937& random) {
    std::uniform_int_distribution<int> size(200, 64 * 1024);
    std::vector<Resource> resources(kCount);
    for (int i = 0; i < kCount; ++i) {
        char name[32];
        // Spreads the files over 100 folders of 100 each: index 1234 gives "r/34/01234.bin".
        // LooseStore::Write relies on the folder part being exactly four characters long.
        std::snprintf(name, sizeof name, "r/%02d/%05d.bin", i % 100, i);
        resources[i].mName = name;
        resources[i].mBytes.resize(size(random));
        for (_byte& b : resources[i].mBytes) b = static_cast<_byte>(random());
    }
    return resources;
}

// Hands the result back unchanged, so it can wrap a step inside a condition. The message goes to
// stderr and stays out of the printed figures.
bool Check(bool ok, const char* what) {
    if (!ok) std::fprintf(stderr, "StorageBench: %s failed\n", what);
    return ok;
}

// ---- the three stores --------------------------------------------------------------------------

struct HashStore {
    std::string mPath;
    std::unique_ptr<HashArchive> mArchive;
    // Assigning the new object frees the archive held before, so an earlier opening of the same
    // path is gone before this one starts. This is how main switches between writable and
    // read-only.
    bool Open(bool writable) {
        mArchive = std::make_unique<HashArchive>(std::make_shared<StorageContext>(), nullptr);
        return mArchive->Open(StringEncoding::FromUtf8(mPath), writable);
    }
    // The stream is released whether or not ReadAll succeeded. Converting the name from UTF-8 is
    // part of the measured cost of a read.
    bool Read(const std::string& name, ByteBuffer& out) {
        IDataStream* stream = mArchive->OpenStream(StringEncoding::FromUtf8(name));
        const bool ok = stream != nullptr && stream->ReadAll(out, false);
        if (stream != nullptr) stream->Release();
        return ok;
    }
    bool Write(const Resource& r) {
        return mArchive->Write(StringEncoding::FromUtf8(r.mName), r.mBytes.data(), r.mBytes.size(), ResourceDigest());
    }
};

struct LooseStore {
    std::string mRoot;
    bool Read(const std::string& name, ByteBuffer& out) {
        const int fd = ::open((mRoot + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        struct stat info;
        // The file must arrive in a single read call; a shorter count is a failure and is not
        // continued. The result is kept in a variable so that the descriptor is closed on every
        // outcome.
        bool ok = ::fstat(fd, &info) == 0 && out.Allocate(static_cast<std::size_t>(info.st_size)) &&
                  ::read(fd, out.Data(), out.Size()) == static_cast<ssize_t>(out.Size());
        ::close(fd);
        return ok;
    }
    bool Write(const Resource& r) {
        // The first four characters of the name are its folder, "r/34" for "r/34/01234.bin". The
        // mkdir result is ignored because the folder usually exists already; if it can't be made,
        // the open below fails. Only one level is created, so main must have made the root and its
        // "r" folder first.
        const std::string path = mRoot + "/" + r.mName;
        ::mkdir((mRoot + "/" + r.mName.substr(0, 4)).c_str(), 0755);
        // O_TRUNC matters for replacements: without it, a new file shorter than the old one would
        // keep the old tail.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return false;
        const bool ok = ::write(fd, r.mBytes.data(), r.mBytes.size()) == static_cast<ssize_t>(r.mBytes.size());
        // close stands first in the condition so that it also runs after a failed write. There is
        // no fsync, so the time covers handing the data to the kernel, not its arrival on the
        // disk.
        return ::close(fd) == 0 && ok;
    }
};

struct SqlStore {
    std::string mPath;
    sqlite3* mDb = nullptr;
    sqlite3_stmt* mSelect = nullptr;
    ~SqlStore() { Close(); }
    // SQLite puts off reading the file until a statement needs it, so creating the table and
    // preparing the select make the open do real work. Call Close before opening again, or the old
    // handles are overwritten and lost. After a failure, whatever was opened is left for Close.
    bool Open() {
        return sqlite3_open(mPath.c_str(), &mDb) == SQLITE_OK &&
               sqlite3_exec(mDb, "CREATE TABLE IF NOT EXISTS res(name TEXT PRIMARY KEY, data BLOB)", nullptr, nullptr,
                            nullptr) == SQLITE_OK &&
               sqlite3_prepare_v2(mDb, "SELECT data FROM res WHERE name = ?1", -1, &mSelect, nullptr) == SQLITE_OK;
    }
    // The statement goes first, because sqlite3_close refuses to close a connection that still has
    // unfinalized statements. Both calls accept null, so with the pointers cleared the destructor
    // can run after an explicit Close.
    void Close() {
        sqlite3_finalize(mSelect);
        sqlite3_close(mDb);
        mSelect = nullptr;
        mDb = nullptr;
    }
    bool Read(const std::string& name, ByteBuffer& out) {
        // A statement that has been stepped must be reset before it takes a new binding.
        // SQLITE_STATIC makes SQLite use the name's own memory, which has to stay valid while the
        // statement runs.
        sqlite3_reset(mSelect);
        sqlite3_bind_text(mSelect, 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
        if (sqlite3_step(mSelect) != SQLITE_ROW) return false;
        const int size = sqlite3_column_bytes(mSelect, 0);
        // The blob's memory belongs to SQLite and is valid only until the statement is stepped,
        // reset or finalized, which the next Read does.
        return out.Attach(sqlite3_column_blob(mSelect, 0), static_cast<std::size_t>(size), true);
    }
    // All rows of a batch in one transaction (the cheapest way SQLite can take them).
    bool WriteAll(const std::vector<const Resource*>& batch) {
        // Starts as null so that the finalize below is harmless if BEGIN or the prepare fails.
        sqlite3_stmt* insert = nullptr;
        bool ok = sqlite3_exec(mDb, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK &&
                  sqlite3_prepare_v2(mDb, "INSERT OR REPLACE INTO res(name, data) VALUES(?1, ?2)", -1, &insert,
                                     nullptr) == SQLITE_OK;
        for (const Resource* r : batch) {
            if (!ok) break;
            sqlite3_reset(insert);
            sqlite3_bind_text(insert, 1, r->mName.data(), static_cast<int>(r->mName.size()), SQLITE_STATIC);
            sqlite3_bind_blob(insert, 2, r->mBytes.data(), static_cast<int>(r->mBytes.size()), SQLITE_STATIC);
            ok = sqlite3_step(insert) == SQLITE_DONE;
        }
        sqlite3_finalize(insert);
        // One failed row rolls back the whole batch. The trailing ok keeps a successful ROLLBACK
        // from being reported as success.
        return sqlite3_exec(mDb, ok ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr) == SQLITE_OK && ok;
    }
};

// Times one read of each resource listed in the order. Only the size is compared, not the content,
// and a failed read ends the program, since a partial time would be meaningless.
template <typename Store>
double ReadPass(Store& store, const std::vector<Resource>& resources, const std::vector<int>& order, _qword& bytes) {
    ByteBuffer buffer;
    const auto start = Clock::now();
    for (int index : order) {
        if (!store.Read(resources[index].mName, buffer) || buffer.Size() != resources[index].mBytes.size()) {
            std::fprintf(stderr, "StorageBench: read of %s failed\n", resources[index].mName.c_str());
            std::exit(1);
        }
        // Adds the value of the middle byte, not a byte count, so that the result of each read is
        // really used. The index is always valid because the size was just checked and is at least
        // 200.
        bytes += buffer.Data()[buffer.Size() / 2];
    }
    return Ms(start);
}

// The fastest round is the one least disturbed by other work on the machine. The list must not be
// empty, as the minimum is dereferenced unchecked.
double Best(const std::vector<double>& times) {
    return *std::min_element(times.begin(), times.end());
}

} // namespace

int main(int argc, char** argv) {
    std::string folder = argc > 1 ? argv[1] : std::string();
    if (folder.empty()) {
        // mkdtemp writes the final name into this array, so it can't be a pointer to a literal.
        char pattern[] = "/var/tmp/yalmo-storage-bench-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) return Check(false, "mkdtemp"), 1;
        folder = pattern;
    }
    // The fixed seed gives the same sizes, bytes and order on each run with the same standard
    // library.
    std::mt19937 random(20240611);
    std::vector<Resource> resources = MakeResources(random);
    _qword total = 0;
    for (const Resource& r : resources) total += r.mBytes.size();
    std::printf("%d resources, %.1f MB, in %s\n", kCount, total / 1048576.0, folder.c_str());

    HashStore hash{folder + "/bench.yod", nullptr};
    LooseStore loose{folder + "/loose"};
    SqlStore sql{folder + "/bench.sqlite"};
    {
        // The block ends this object's life before the same path is opened again for the fill.
        HashArchive created(std::make_shared<StorageContext>(), nullptr);
        if (!Check(created.Create(StringEncoding::FromUtf8(hash.mPath), kCapacity), "hash archive create")) return 1;
    }
    ::mkdir(loose.mRoot.c_str(), 0755);
    ::mkdir((loose.mRoot + "/r").c_str(), 0755);
    std::vector<const Resource*> all;
    for (const Resource& r : resources) all.push_back(&r);
    if (!Check(hash.Open(true), "hash archive open") || !Check(sql.Open(), "sqlite open") ||
        !Check(sql.WriteAll(all), "sqlite fill"))
        return 1;
    for (const Resource& r : resources)
        if (!Check(hash.Write(r), "hash archive fill") || !Check(loose.Write(r), "loose fill")) return 1;
    // Closes the writable archive, so that the rounds below open one that was closed cleanly.
    hash.mArchive.reset();

    // Open time: header and table of the hash archive; connection, schema and first statement
    // of SQLite (loose files have nothing to open).
    std::vector<double> hashOpen, sqlOpen;
    for (int round = 0; round < kRounds; ++round) {
        auto start = Clock::now();
        if (!Check(hash.Open(false), "hash archive open")) return 1;
        hashOpen.push_back(Ms(start));
        // Closing the old connection stays outside SQLite's time. The hash archive's time does
        // include freeing the previous round's object, from the second round on. The last round
        // leaves both stores open for the read passes.
        sql.Close();
        start = Clock::now();
        if (!Check(sql.Open(), "sqlite open")) return 1;
        sqlOpen.push_back(Ms(start));
    }

    // The open alone, without making or freeing the archive object (its file handle included).
    std::vector<double> openOnly;
    for (int round = 0; round < kOpenRounds; ++round) {
        HashArchive archive(std::make_shared<StorageContext>(), nullptr);
        const auto start = Clock::now();
        if (!Check(archive.Open(StringEncoding::FromUtf8(hash.mPath), false), "hash archive open")) return 1;
        openOnly.push_back(Ms(start));
    }

    std::vector<int> order(kCount);
    for (int i = 0; i < kCount; ++i) order[i] = i;
    // All stores and rounds share this one permutation, so each pass reads every resource once and
    // in the same sequence.
    std::shuffle(order.begin(), order.end(), random);
    // One untimed pass each brings every store into the page cache; then interleaved rounds.
    _qword sink = 0;
    ReadPass(hash, resources, order, sink);
    ReadPass(loose, resources, order, sink);
    ReadPass(sql, resources, order, sink);
    std::vector<double> hashRead, looseRead, sqlRead;
    for (int round = 0; round < kRounds; ++round) {
        hashRead.push_back(ReadPass(hash, resources, order, sink));
        looseRead.push_back(ReadPass(loose, resources, order, sink));
        sqlRead.push_back(ReadPass(sql, resources, order, sink));
    }

    // Replacing 10%: new bytes and new sizes for 1,000 random resources.
    std::vector<Resource> replacements;
    std::uniform_int_distribution<int> size(200, 64 * 1024);
    // The order is a permutation, so its first 1,000 entries name distinct resources. The
    // resources list keeps the old sizes, so a ReadPass with it after the replacement would stop
    // at the size check.
    for (int i = 0; i < kCount / 10; ++i) {
        Resource r{resources[order[i]].mName, std::vector<_byte>(size(random))};
        for (_byte& b : r.mBytes) b = static_cast<_byte>(random());
        replacements.push_back(std::move(r));
    }
    // The pointers are taken only once replacements is complete, because growing the vector would
    // move its elements.
    std::vector<const Resource*> batch;
    for (const Resource& r : replacements) batch.push_back(&r);
    // Reopening for writing happens before the clock starts, while the close is timed.
    if (!Check(hash.Open(true), "hash archive open")) return 1;
    auto start = Clock::now();
    for (const Resource& r : replacements)
        if (!Check(hash.Write(r), "hash archive replace")) return 1;
    hash.mArchive.reset(); // includes the flush and clean-close marker
    const double hashReplace = Ms(start);
    start = Clock::now();
    for (const Resource& r : replacements)
        if (!Check(loose.Write(r), "loose replace")) return 1;
    const double looseReplace = Ms(start);
    start = Clock::now();
    if (!Check(sql.WriteAll(batch), "sqlite replace")) return 1;
    const double sqlReplace = Ms(start);

    struct stat info;
    // The archive is already closed here, so its size is final. A failed stat shows as 0 MB and
    // doesn't stop the report.
    const double hashSize = ::stat(hash.mPath.c_str(), &info) == 0 ? info.st_size / 1048576.0 : 0;
    const double sqlSize = ::stat(sql.mPath.c_str(), &info) == 0 ? info.st_size / 1048576.0 : 0;

    std::printf("\nrandom-order read of all %d resources (best of %d, ms):\n", kCount, kRounds);
    std::printf("  hash archive  %8.2f\n  loose files   %8.2f   ratio loose/hash  %.2fx\n  sqlite        %8.2f   ratio "
                "sqlite/hash %.2fx\n",
                Best(hashRead), Best(looseRead), Best(looseRead) / Best(hashRead), Best(sqlRead),
                Best(sqlRead) / Best(hashRead));
    std::printf("\nopen (best of %d, ms): hash archive %.3f, sqlite %.3f (ratio sqlite/hash %.2fx)\n", kRounds,
                Best(hashOpen), Best(sqlOpen), Best(sqlOpen) / Best(hashOpen));
    std::printf("open of the %u-record archive, HashArchive::Open only (best of %d, ms): %.3f (goal <= 1 ms)\n",
                kCapacity, kOpenRounds, Best(openOnly));
    std::printf("\nreplace 10%% (%d resources, new sizes, ms): hash archive %.2f, loose files %.2f, sqlite (one "
                "transaction) %.2f\n",
                kCount / 10, hashReplace, looseReplace, sqlReplace);
    std::printf("  ratio loose/hash %.2fx, sqlite/hash %.2fx; file sizes after: hash archive %.1f MB, sqlite %.1f MB\n",
                looseReplace / hashReplace, sqlReplace / hashReplace, hashSize, sqlSize);
    // Printing the sum keeps the compiler from dropping the sampled bytes as unused.
    std::printf("(checksum %llu)\n", static_cast<unsigned long long>(sink));
    // Removes only the temporary folder; one given on the command line keeps its files. The SQLite
    // file is still open at this point, which Linux allows for a deleted file.
    if (argc <= 1) std::system(("rm -rf '" + folder + "'").c_str());
    return 0;
}
