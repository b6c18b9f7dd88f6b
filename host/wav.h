// The files of one render: a WAV (32-bit float with the extensible header, one channel per output; RF64
// when the data passes the 4 GB a WAV can hold), a CSV (the clock, then one column per output, each a
// sample value as the WAV holds it: 1.0 is 10 V) and a text file (the log), each
// optional. All of them are opened at once, before anything renders, each under a temporary name
// beside its target, so that a path that cannot be written fails at once; samples go to them block by
// block as they come; Commit moves every file into place. Destroyed without Commit (a failure
// anywhere), it removes them all: a run writes all its outputs or none.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace modhost {

struct Channel {
    std::string name;
    std::vector<float> samples;
};

bool HaveWav();

class RenderFiles {
public:
    struct Paths {
        std::string wav, csv, text;
    };
    // `frames` is the length of the render (it picks WAV or RF64). Throws Error naming the file.
    RenderFiles(const Paths& paths, const std::vector<std::string>& channel_names, int sample_rate, uint64_t frames);
    ~RenderFiles();
    RenderFiles(const RenderFiles&) = delete;
    RenderFiles& operator=(const RenderFiles&) = delete;

    // The next `frames` samples of every channel, in the order of the names.
    void WriteBlock(const std::vector<const float*>& channels, size_t frames);
    // Writes `text` to the text file (when there is one), closes everything and moves it into place.
    void Commit(const std::string& text = "");
    bool rf64() const { return rf64_; }

private:
    struct Target {
        std::string path, temp;   // temp == path: written in place (a pipe, /dev/null)
    };
    void Discard();

    Paths paths_;
    std::vector<Target> targets_;   // the files asked for
    void* wav_ = nullptr;        // SNDFILE*
    FILE* csv_ = nullptr;
    FILE* text_ = nullptr;
    size_t channels_ = 0;
    uint64_t clock_ = 0;
    bool rf64_ = false;
    bool committed_ = false;
    std::vector<float> interleaved_;
};

// Writes `text` to `path` through a temporary file.
void WriteTextFile(const std::string& path, const std::string& text);

// The whole of the file at `path`; throws Error "PATH: cannot read the file" with the reason (it is a
// folder, there is no such file, permission denied, ...).
std::string ReadTextFile(const std::string& path);

}  // namespace modhost
