// WAV through libsndfile, CSV by hand; each through a temporary file and a rename.
#include "host/wav.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "host/modhost.h"

#if defined(MODHOST_HAVE_SNDFILE)
#include <sndfile.h>
#endif

namespace modhost {

// A regular file (or a new one) is written beside itself and renamed into place; anything else that
// already exists there (/dev/null, a pipe, a terminal) is written as it is, never removed or replaced.
static bool WriteInPlace(const std::string& path)
{
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    return !error && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status);
}

// "-" is the standard output; a path under /dev/ (/dev/stdout, /dev/null) is written in place even when
// it leads to a regular file, which is never renamed over.
static std::string TempName(const std::string& path)
{
    return path == "-" || path.rfind("/dev/", 0) == 0 || WriteInPlace(path) ? path : path + ".part";
}

static void RemoveTemp(const std::string& temp, const std::string& path)
{
    if (temp != path)
        std::remove(temp.c_str());
}

static void Commit(const std::string& temp, const std::string& path)
{
    if (temp == path)
        return;                  // written in place
    std::remove(path.c_str());   // Windows' rename does not replace
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        RemoveTemp(temp, path);
        throw Error(path + ": cannot write the file");
    }
}

bool HaveWav()
{
#if defined(MODHOST_HAVE_SNDFILE)
    return true;
#else
    return false;
#endif
}

// The CSV's first column name: the sample clock, and what the values of the other columns are.
static const char kCsvClockColumn[] = "clock (outputs as samples: 1.0 = 10 V)";

static FILE* OpenText(const std::string& path, const std::string& temp)
{
    if (temp == "-")
        return stdout;
    FILE* f = std::fopen(temp.c_str(), "wb");   // LF line ends on every platform
    if (!f)
        throw Error(path + ": cannot write the file (" + std::strerror(errno) + ")");
    return f;
}

RenderFiles::RenderFiles(const Paths& paths, const std::vector<std::string>& channel_names, int sample_rate,
                         uint64_t frames)
    : paths_(paths), channels_(channel_names.size())
{
    try {
        if (!paths.wav.empty()) {
#if defined(MODHOST_HAVE_SNDFILE)
            if (channel_names.empty())
                throw Error(paths.wav + ": nothing to write (no output channels)");
            targets_.push_back({paths.wav, TempName(paths.wav)});
            // A WAV's sizes are 32 bits: past them the file is RF64, which libsndfile and most readers read.
            rf64_ = frames * channels_ * sizeof(float) > 0xFFFFFFFFull - 4096;
            SF_INFO sf_info{};
            sf_info.samplerate = sample_rate;
            sf_info.channels = static_cast<int>(channels_);
            // The extensible header (WAVE_FORMAT_EXTENSIBLE: the float sub-format and a channel mask), which
            // float data and more than two channels call for; RF64 writes it too.
            sf_info.format = (rf64_ ? SF_FORMAT_RF64 : SF_FORMAT_WAVEX) | SF_FORMAT_FLOAT;
            wav_ = sf_open(targets_.back().temp.c_str(), SFM_WRITE, &sf_info);
            if (!wav_)
                throw Error(paths.wav + ": cannot write the file (" + sf_strerror(nullptr) + ")");
#else
            (void)sample_rate;
            (void)frames;
            throw Error(paths.wav + ": this modhost was built without WAV support; write CSV with --csv");
#endif
        }
        if (!paths.csv.empty()) {
            targets_.push_back({paths.csv, TempName(paths.csv)});
            csv_ = OpenText(paths.csv, targets_.back().temp);
            std::fprintf(csv_, "%s", kCsvClockColumn);
            for (const std::string& name : channel_names)
                std::fprintf(csv_, ",%s", name.c_str());
            std::fprintf(csv_, "\n");
        }
        if (!paths.text.empty()) {
            targets_.push_back({paths.text, TempName(paths.text)});
            text_ = OpenText(paths.text, targets_.back().temp);
        }
    } catch (...) {
        Discard();
        throw;
    }
}

RenderFiles::~RenderFiles()
{
    if (!committed_)
        Discard();
}

// Closes what is open and removes every temporary file.
void RenderFiles::Discard()
{
#if defined(MODHOST_HAVE_SNDFILE)
    if (wav_)
        sf_close(static_cast<SNDFILE*>(wav_));
#endif
    wav_ = nullptr;
    if (csv_)
        std::fclose(csv_);
    csv_ = nullptr;
    if (text_)
        std::fclose(text_);
    text_ = nullptr;
    for (const Target& t : targets_)
        RemoveTemp(t.temp, t.path);
}

void RenderFiles::WriteBlock(const std::vector<const float*>& channels, size_t frames)
{
#if defined(MODHOST_HAVE_SNDFILE)
    if (wav_) {
        interleaved_.resize(frames * channels_);
        for (size_t f = 0; f < frames; ++f)
            for (size_t c = 0; c < channels_; ++c)
                interleaved_[f * channels_ + c] = channels[c][f];
        if (sf_writef_float(static_cast<SNDFILE*>(wav_), interleaved_.data(), static_cast<sf_count_t>(frames)) !=
            static_cast<sf_count_t>(frames))
            throw Error(paths_.wav + ": cannot write the file (" +
                        sf_strerror(static_cast<SNDFILE*>(wav_)) + ")");
    }
#endif
    if (csv_) {
        for (size_t f = 0; f < frames; ++f) {
            std::fprintf(csv_, "%llu", static_cast<unsigned long long>(clock_ + f));
            for (size_t c = 0; c < channels_; ++c)
                std::fprintf(csv_, ",%.9g", static_cast<double>(channels[c][f]));
            std::fprintf(csv_, "\n");
        }
        if (std::ferror(csv_))
            throw Error(paths_.csv + ": cannot write the file (" + std::strerror(errno) + ")");
    }
    clock_ += frames;
}

void RenderFiles::Commit(const std::string& text)
{
    std::string failed;   // the first file that did not close cleanly
    auto close_text = [&](FILE*& f, const std::string& path) {
        if (!f)
            return;
        const bool good = std::fflush(f) == 0 && !std::ferror(f);
        if ((std::fclose(f) != 0 || !good) && failed.empty())
            failed = path;
        f = nullptr;
    };
#if defined(MODHOST_HAVE_SNDFILE)
    if (wav_ && sf_close(static_cast<SNDFILE*>(wav_)) != 0)
        failed = paths_.wav;
    wav_ = nullptr;
#endif
    close_text(csv_, paths_.csv);
    if (text_ && std::fwrite(text.data(), 1, text.size(), text_) != text.size() && failed.empty())
        failed = paths_.text;
    close_text(text_, paths_.text);
    if (!failed.empty())
        throw Error(failed + ": cannot write the file");
    for (const Target& t : targets_)
        modhost::Commit(t.temp, t.path);
    committed_ = true;
}

void WriteTextFile(const std::string& path, const std::string& text)
{
    const std::string temp = TempName(path);
    FILE* f = OpenText(path, temp);
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        RemoveTemp(temp, path);
        throw Error(path + ": cannot write the file");
    }
    Commit(temp, path);
}

std::string ReadTextFile(const std::string& path)
{
    std::error_code error;
    if (std::filesystem::is_directory(path, error))
        throw Error(path + ": cannot read the file: it is a folder");
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        throw Error(path + ": cannot read the file (" + std::strerror(errno) + ")");
    std::string text;
    char buffer[1 << 16];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
        text.append(buffer, n);
    const bool failed = std::ferror(f) != 0;
    const int why = errno;
    std::fclose(f);
    if (failed)
        throw Error(path + ": cannot read the file (" + std::strerror(why) + ")");
    return text;
}

}  // namespace modhost
