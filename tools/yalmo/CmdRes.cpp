// yalmo res: lists and changes the resources carried by a built launcher, so a launcher can be
// re-skinned without a compiler, and packs a folder into a resource archive for the build.

#include "Command.h"
#include "ToolFile.h"

#include "Common/StringEncoding.h"
#include "Platform/ElfSection.h"
#include "Platform/ResourceArchive.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace Yalmo;
using namespace YalmoTool;

namespace {

// Lists, extracts and edits a resource archive held in a named section of an ELF executable, and
// builds a standalone archive from a folder. For the verbs that take an executable, Run loads the
// file image and its archive together. Changes are made to the archive in memory, and
// SaveExecutable then rebuilds the executable from the loaded image with the new section. Nothing
// is written back if an earlier step fails.
constexpr const char* kName = "res";

String Engine(const char* text) {
    return StringEncoding::FromUtf8(text);
}

// The executable's bytes and its archive (empty when it carries none yet).
bool LoadExecutable(const char* path, ByteBuffer& image, ResourceArchive& archive) {
    std::string error;
    if (!ReadInputFile(path, image, error)) {
        PrintError(kName, error);
        return false;
    }
    _qword offset = 0, size = 0;
    // A missing section is not an error in itself: it leads to the two checks below and then to an
    // empty archive, so put can add the first resource to an executable that has none.
    if (!FindElfSection(image.Data(), image.Size(), kResourceSection, offset, size)) {
        // The size test must come first, as memcmp would read past the end of a file shorter than
        // 4 bytes.
        if (image.Size() < 4 || std::memcmp(image.Data(),
                                            "\x7f"
                                            "ELF",
                                            4) != 0) {
            PrintError(kName, std::string(path) + " is not an ELF file");
            return false;
        }
        // No resources yet is only believable from a whole ELF file: one that cannot even be
        // rewritten is truncated or damaged.
        ByteBuffer probe;
        // A trial rewrite with an empty section; only its success matters, and probe is dropped.
        if (!SetElfSection(image.Data(), image.Size(), kResourceSection, nullptr, 0, probe)) {
            PrintError(kName, std::string(path) + ": damaged or truncated ELF file");
            return false;
        }
        archive = ResourceArchive();
        return true;
    }
    if (!archive.Load(image.Data() + offset, size)) {
        PrintError(kName, std::string(path) + ": damaged resource archive");
        return false;
    }
    return true;
}

// Builds the complete new file in out before touching path. Run passes the same path it loaded
// from, which works because image already holds the old contents in memory.
bool SaveExecutable(const char* path, const ByteBuffer& image, const ResourceArchive& archive) {
    ByteBuffer data = archive.Save();
    ByteBuffer out;
    if (!SetElfSection(image.Data(), image.Size(), kResourceSection, data.Data(), data.Size(), out)) {
        PrintError(kName, std::string("cannot rewrite ") + path);
        return false;
    }
    std::string error;
    if (!WriteOutputFile(path, out.Data(), out.Size(), error)) {
        PrintError(kName, error);
        return false;
    }
    return true;
}

// Writes the bare archive as a file of its own, with no ELF file around it. One unreadable or
// unstorable file ends the run before out is written, so no partial archive is produced.
int Pack(const char* folder, const char* out) {
    std::vector<FolderFile> files;
    std::string error;
    // Names are checked for clashes only after the listing succeeded; both steps report through
    // the same error string.
    if (!ListFolderFiles(folder, files, error, false) || !CheckDistinctNames(files, error)) {
        PrintError(kName, error);
        return 1;
    }
    ResourceArchive archive;
    for (const FolderFile& file : files) {
        ByteBuffer bytes;
        if (!ReadInputFile(file.mPath, bytes, error)) {
            PrintError(kName, error);
            return 1;
        }
        if (!archive.Set(file.mName, bytes.Data(), bytes.Size())) {
            PrintError(kName, "cannot pack " + file.mPath);
            return 1;
        }
    }
    ByteBuffer data = archive.Save();
    if (!WriteOutputFile(out, data.Data(), data.Size(), error)) {
        PrintError(kName, error);
        return 1;
    }
    return 0;
}

int Run(int argc, char** argv) {
    if (argc < 2) {
        PrintError(kName, "usage: yalmo res list|get|put|rm|pack ...");
        return 2;
    }
    std::string verb = argv[1];
    // The counts include the verb and the "res" in argv[0]: "res get EXE NAME OUT" makes 5. An
    // unknown verb gives 0, which the next test rejects along with a wrong count.
    int need = verb == "list" ? 3 : verb == "get" || verb == "put" ? 5 : verb == "rm" || verb == "pack" ? 4 : 0;
    if (need == 0 || argc != need) {
        PrintError(kName,
                   "usage: yalmo res list EXE | get EXE NAME OUT | put EXE NAME FILE | rm EXE NAME | pack FOLDER OUT");
        return 2;
    }
    // Must come before the load below, since argv[2] is a folder here and not an executable.
    if (verb == "pack") return Pack(argv[2], argv[3]);

    ByteBuffer image;
    ResourceArchive archive;
    if (!LoadExecutable(argv[2], image, archive)) return 1;
    if (verb == "list") {
        // One line per resource: name, tab, size in bytes. The temporary from ToUtf8 lives until
        // the printf statement ends, so its c_str() stays valid for the call.
        for (int i = 0; i < archive.Count(); ++i)
            std::printf("%s\t%zu\n", StringEncoding::ToUtf8(archive.GetName(i)).c_str(),
                        static_cast<size_t>(archive.GetData(i).Size()));
        return 0;
    }
    String name = Engine(argv[3]);
    int index = archive.Find(name);
    if (verb == "get") {
        // A negative index means the name was not found; GetData must not be reached with it.
        if (index < 0) {
            PrintError(kName, std::string("no resource ") + argv[3]);
            return 1;
        }
        const ByteBuffer& data = archive.GetData(index);
        std::string error;
        if (!WriteOutputFile(argv[4], data.Data(), data.Size(), error)) {
            PrintError(kName, error);
            return 1;
        }
        return 0;
    }
    if (verb == "put") {
        ByteBuffer bytes;
        std::string error;
        if (!ReadInputFile(argv[4], bytes, error)) {
            PrintError(kName, error);
            return 1;
        }
        if (!archive.Set(name, bytes.Data(), bytes.Size())) {
            PrintError(kName, std::string("cannot store ") + argv[3]);
            return 1;
        }
        return SaveExecutable(argv[2], image, archive) ? 0 : 1;
    }
    // Only rm can get here, as the other verbs have returned. An unknown name ends with status 1
    // and leaves the executable unwritten.
    if (!archive.Remove(name)) {
        PrintError(kName, std::string("no resource ") + argv[3]);
        return 1;
    }
    return SaveExecutable(argv[2], image, archive) ? 0 : 1;
}

} // namespace

YALMO_COMMAND("res", "res list EXE | get EXE NAME OUT | put EXE NAME FILE | rm EXE NAME | pack FOLDER OUT",
              "list, extract, replace or remove a launcher's resources", Run);
