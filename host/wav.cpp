// WAV through libsndfile, CSV by hand; both through a temporary file and a rename.
#include "host/wav.h"

#include <cstdio>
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

static std::string TempName(const std::string& path) { return WriteInPlace(path) ? path : path + ".part"; }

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

void WriteWav(const std::string& path, const std::vector<Channel>& channels, int sample_rate)
{
#if defined(MODHOST_HAVE_SNDFILE)
    if (channels.empty())
        throw Error(path + ": nothing to write (no output channels)");
    const size_t frames = channels[0].samples.size();
    SF_INFO sf_info{};
    sf_info.samplerate = sample_rate;
    sf_info.channels = static_cast<int>(channels.size());
    sf_info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    const std::string temp = TempName(path);
    SNDFILE* file = sf_open(temp.c_str(), SFM_WRITE, &sf_info);
    if (!file)
        throw Error(path + ": cannot write the file (" + sf_strerror(nullptr) + ")");
    std::vector<float> interleaved(frames * channels.size());
    for (size_t f = 0; f < frames; ++f)
        for (size_t c = 0; c < channels.size(); ++c)
            interleaved[f * channels.size() + c] = f < channels[c].samples.size() ? channels[c].samples[f] : 0.0f;
    sf_count_t written = sf_writef_float(file, interleaved.data(), static_cast<sf_count_t>(frames));
    sf_close(file);
    if (written != static_cast<sf_count_t>(frames)) {
        RemoveTemp(temp, path);
        throw Error(path + ": short write");
    }
    Commit(temp, path);
#else
    (void)channels;
    (void)sample_rate;
    throw Error(path + ": this modhost was built without WAV support; write CSV with --csv");
#endif
}

void WriteCsv(const std::string& path, const std::vector<Channel>& channels, unsigned first_clock)
{
    const std::string temp = TempName(path);
    FILE* f = std::fopen(temp.c_str(), "wb");   // LF line ends on every platform
    if (!f)
        throw Error(path + ": cannot write the file");
    std::fprintf(f, "clock");
    for (const Channel& c : channels)
        std::fprintf(f, ",%s", c.name.c_str());
    std::fprintf(f, "\n");
    const size_t frames = channels.empty() ? 0 : channels[0].samples.size();
    for (size_t i = 0; i < frames; ++i) {
        std::fprintf(f, "%u", first_clock + static_cast<unsigned>(i));
        for (const Channel& c : channels)
            std::fprintf(f, ",%.9g", i < c.samples.size() ? static_cast<double>(c.samples[i]) : 0.0);
        std::fprintf(f, "\n");
    }
    bool ok = std::fflush(f) == 0;
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        RemoveTemp(temp, path);
        throw Error(path + ": cannot write the file");
    }
    Commit(temp, path);
}

void WriteTextFile(const std::string& path, const std::string& text)
{
    const std::string temp = TempName(path);
    FILE* f = std::fopen(temp.c_str(), "wb");   // LF line ends on every platform
    if (!f)
        throw Error(path + ": cannot write the file");
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        RemoveTemp(temp, path);
        throw Error(path + ": cannot write the file");
    }
    Commit(temp, path);
}

}  // namespace modhost
