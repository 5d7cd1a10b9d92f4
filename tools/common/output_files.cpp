// SPDX-License-Identifier: Zlib
#include "output_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <tuple>

namespace reelkit::tools {

namespace {

// Used for each path shown in a message, so that spaces in a name or an empty name stay visible.
std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// The article is part of the phrase because CheckOne puts it straight after "it exists and is
// not". The return after the switch covers a value outside the enumeration.
const char* KindName(FileKind kind)
{
    switch (kind) {
    case FileKind::kVideo: return "a video";
    case FileKind::kPng: return "a PNG picture";
    case FileKind::kGif: return "a GIF";
    case FileKind::kY4m: return "a YUV4MPEG2 stream";
    case FileKind::kWav: return "a WAV file";
    }
    return "";
}

// The length is passed separately and checked first, so a file shorter than the signature fails
// the test instead of being read past its end.
bool StartsWith(const std::string& bytes, const char* prefix, size_t length, size_t at = 0)
{
    return bytes.size() >= at + length && std::memcmp(bytes.data() + at, prefix, length) == 0;
}

// Works on the text alone: "a/b.wav" gives "a", "/b.wav" gives "/", and a bare "b.wav" gives "."
// so that stat has a folder to look at.
std::string FolderOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// An inode number is unique only within its device, so both must match. This sees through
// different spellings, hard links and symbolic links, since the facts come from stat.
bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Answers "" or why `target` may not be written; `folder` is its folder's facts.
std::string CheckOne(const OutputTarget& target, const std::vector<std::string>& inputs, const std::string& inputsAre,
                     bool force, struct stat& folder)
{
    const std::string& path = target.path;
    const std::string folderPath = FolderOf(path);
    // The folder is looked at first because its facts must be filled in even for a file that does
    // not exist yet: CheckOutputs uses them to spot duplicates.
    if (stat(folderPath.c_str(), &folder) != 0) {
        return "cannot write " + Quoted(path) + ": the folder " + Quoted(folderPath) +
               (errno == ENOENT ? std::string(" does not exist") : ": " + std::string(std::strerror(errno)));
    }
    if (!S_ISDIR(folder.st_mode)) {
        return "cannot write " + Quoted(path) + ": " + Quoted(folderPath) + " is not a folder";
    }
    struct stat facts {};
    // With no file found at the path there is nothing to replace, so the remaining checks do not
    // apply.
    if (stat(path.c_str(), &facts) != 0) {
        return "";
    }
    if (S_ISDIR(facts.st_mode)) {
        return "cannot write " + Quoted(path) + ": it is a folder, not a file";
    }
    // Must stay ahead of the test of `force` below, or --force would let an input be overwritten.
    // An input that stat cannot find is passed over here.
    for (const std::string& input : inputs) {
        struct stat inputFacts {};
        if (stat(input.c_str(), &inputFacts) == 0 && SameFile(facts, inputFacts)) {
            return "refusing to write " + Quoted(path) + ": it is " + inputsAre;
        }
    }
    // A pipe or a device is written into, which takes nothing from the user.
    if (!S_ISREG(facts.st_mode) || force || IsOfKind(path, target.kind)) {
        return "";
    }
    return "refusing to replace " + Quoted(path) + ": it exists and is not " + KindName(target.kind) +
           (target.slipHint.empty() ? "" : " (" + target.slipHint + ")") + "; give --force to replace it";
}

}  // namespace

bool IsOfKind(const std::string& path, FileKind kind)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    // Twelve bytes cover the longest test, WAV, which needs "WAVE" at offset 8 to 11. A shorter
    // file gives a shorter string, so an empty file is of no kind and CheckOne asks for --force
    // before replacing it.
    char start[12] = {};
    const std::string bytes(start, std::fread(start, 1, sizeof start, file));
    std::fclose(file);
    switch (kind) {
    case FileKind::kVideo: return StartsWith(bytes, "SMK2", 4) || StartsWith(bytes, "SMK4", 4);
    case FileKind::kPng: return StartsWith(bytes, "\x89PNG\r\n\x1a\n", 8);
    case FileKind::kGif: return StartsWith(bytes, "GIF87a", 6) || StartsWith(bytes, "GIF89a", 6);
    case FileKind::kY4m: return StartsWith(bytes, "YUV4MPEG2 ", 10);
    case FileKind::kWav: return StartsWith(bytes, "RIFF", 4) && StartsWith(bytes, "WAVE", 4, 8);
    }
    return false;
}

std::string CheckOutputs(const std::vector<OutputTarget>& targets, const std::vector<std::string>& inputs,
                         const std::string& inputsAre, bool force)
{
    // A file is its folder and its name there, whether it exists yet or not.
    std::set<std::tuple<dev_t, ino_t, std::string>> named;
    for (const OutputTarget& target : targets) {
        struct stat folder {};
        const std::string problem = CheckOne(target, inputs, inputsAre, force, folder);
        if (!problem.empty()) {
            return problem;
        }
        // With the folder identified by device and inode, "out.wav" and "./out.wav" give the same
        // key, and the second insertion fails.
        if (!named.insert({folder.st_dev, folder.st_ino, NameOf(target.path)}).second) {
            return "cannot write " + Quoted(target.path) + ": two of the outputs name it";
        }
    }
    return "";
}

bool OutputFile::Open(const std::string& path, std::string& error)
{
    // Reopening an object first drops an uncommitted earlier output, so its descriptor and
    // temporary file are not left behind.
    Discard();
    struct stat facts {};
    const bool exists = stat(path.c_str(), &facts) == 0;
    if (exists && !S_ISREG(facts.st_mode)) {
        // finalPath_ stays empty on this path, which tells Commit not to rename and Discard not to
        // unlink the pipe or device.
        fd_ = open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd_ < 0) {
            error = std::strerror(errno);
            return false;
        }
        writePath_ = path;
        return true;
    }
    // Renaming over a symbolic link would replace the link, not the file the
    // user sees through it.
    std::string target = path;
    struct stat link {};
    if (exists && lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        char resolved[PATH_MAX];
        if (realpath(path.c_str(), resolved) != nullptr) {
            target = resolved;
        }
    }
    // The temporary file sits in the target's own folder because rename cannot cross file systems.
    // mkstemp replaces the six X characters in place, so writePath_ then holds the real name.
    writePath_ = target + ".XXXXXX";
    fd_ = mkstemp(writePath_.data());
    if (fd_ < 0) {
        error = std::strerror(errno);
        writePath_.clear();
        return false;
    }
    // Set only once the temporary file exists, since a non-empty finalPath_ is what makes Discard
    // unlink writePath_.
    finalPath_ = target;
    // A replaced file keeps its permissions; a new one gets what the umask
    // leaves, as if it had been created directly.
    mode_t mode = facts.st_mode & 07777;
    if (!exists) {
        // The umask can be read only by setting it, so it is put back at once. A umask of 022
        // gives a new file mode 0644.
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    // mkstemp creates the file with access for its owner only, hence the explicit mode.
    fchmod(fd_, mode);
    return true;
}

bool OutputFile::Write(const void* bytes, size_t count, uint64_t offset, std::string& error)
{
    const auto* data = static_cast<const uint8_t*>(bytes);
    size_t written = 0;
    // pwrite may take fewer bytes than asked. If 60 of 100 are taken, the next round writes the
    // other 40 at offset + 60. An interrupted call is repeated unchanged.
    while (written < count) {
        const ssize_t n = pwrite(fd_, data + written, count - written, static_cast<off_t>(offset + written));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            error = std::strerror(errno);
            return false;
        }
        written += static_cast<size_t>(n);
    }
    return true;
}

bool OutputFile::Commit(std::string& error)
{
    const int fd = fd_;
    // Cleared before closing, so that the Discard on failure cannot close the same descriptor
    // twice.
    fd_ = -1;
    bool ok = fd < 0 || close(fd) == 0;
    // The rename happens only after a successful close, because close can still report a failed
    // write.
    ok = ok && (finalPath_.empty() || rename(writePath_.c_str(), finalPath_.c_str()) == 0);
    if (!ok) {
        // Read before Discard, whose own system calls may change errno.
        error = std::strerror(errno);
        Discard();
        return false;
    }
    finalPath_.clear();
    writePath_.clear();
    return true;
}

// Can be called repeatedly and after Commit: both leave the descriptor at -1 and the names empty,
// so the destructor then has nothing to do.
void OutputFile::Discard()
{
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    if (!finalPath_.empty()) {
        unlink(writePath_.c_str());
        finalPath_.clear();
    }
    writePath_.clear();
}

}  // namespace reelkit::tools
