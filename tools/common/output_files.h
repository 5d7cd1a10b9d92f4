// SPDX-License-Identifier: Zlib
#ifndef REELKIT_TOOLS_OUTPUT_FILES_H
#define REELKIT_TOOLS_OUTPUT_FILES_H

// How every tool treats the files it writes, since the names come from the
// user and a slip (`--wav notes.txt`, `-o frames/*.bmp`) must not cost the
// user a file:
// - everything is checked before any work, so a refusal changes nothing;
// - an input is never written over, not even with --force;
// - an existing regular file is replaced without asking only when it is the
//   tool's own kind of output (a video, PNG, GIF, YUV4MPEG2 stream or WAV,
//   told by its first bytes), any other only with --force;
// - output is written beside its name and renamed over it at the end, so a
//   run that fails leaves an earlier file of that name as it was. A name
//   that is a symbolic link is replaced where the link points; one that is
//   no regular file (a pipe, a device) is written into directly.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace reelkit::tools {

enum class FileKind { kVideo, kPng, kGif, kY4m, kWav };

// Whether the file starts as files of `kind` do.
bool IsOfKind(const std::string& path, FileKind kind);

// A file a tool is about to write.
struct OutputTarget {
    std::string path;
    FileKind kind = FileKind::kVideo;
    // Said after "it exists and is not ...": the likely slip, if any.
    std::string slipHint;
};

// Answers "" when every target may be written, else why not (naming the
// file); also refuses two targets that name one file. `inputsAre` says in the
// message what the inputs are ("the video being read").
std::string CheckOutputs(const std::vector<OutputTarget>& targets, const std::vector<std::string>& inputs,
                         const std::string& inputsAre, bool force);

// One output written beside its name until Commit(). Without a Commit()
// (a failure, an early return) the partial file is removed.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile() { Discard(); }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Answers false with `error` set (the system's reason).
    bool Open(const std::string& path, std::string& error);
    // The name to write under until Commit(), for writers that open files by
    // name; the file exists and is empty.
    const std::string& writePath() const { return writePath_; }
    bool Write(const void* bytes, size_t count, uint64_t offset, std::string& error);
    bool Commit(std::string& error);
    void Discard();

private:
    std::string writePath_;
    std::string finalPath_;  // empty when writing into the target directly
    int fd_ = -1;
};

}  // namespace reelkit::tools

#endif
