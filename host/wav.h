// Writing rendered channels: WAV (32-bit float, one channel per output) and CSV. Both write to a
// temporary file beside the target and rename it, so a failed write leaves nothing half written.
#pragma once

#include <string>
#include <vector>

namespace modhost {

struct Channel {
    std::string name;
    std::vector<float> samples;
};

bool HaveWav();
void WriteWav(const std::string& path, const std::vector<Channel>& channels, int sample_rate);
void WriteCsv(const std::string& path, const std::vector<Channel>& channels, unsigned first_clock = 0);
// Writes `text` to `path` through a temporary file.
void WriteTextFile(const std::string& path, const std::string& text);

}  // namespace modhost
