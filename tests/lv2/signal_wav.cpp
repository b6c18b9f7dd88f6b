// lv2_signal_wav OUT.wav RATE FRAMES SIGNAL...: a 32-bit float WAV with one channel per SIGNAL, each
// made by modhost's own signal generator (host/patch.h), so that an LV2 host is fed exactly the
// samples that `modhost render` streams into the same pin. SIGNAL is "zero" or
// shape,freq,amp,offset,duty,seed (volts, as in a patch's "signals").
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "host/patch.h"
#include "host/wav.h"

int main(int argc, char** argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: lv2_signal_wav OUT.wav RATE FRAMES SIGNAL...\n");
        return 2;
    }
    const int rate = std::atoi(argv[2]);
    const unsigned frames = static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10));
    try {
        std::vector<modhost::Signal> signals;
        std::vector<std::string> names;
        for (int i = 4; i < argc; ++i) {
            const std::string spec = argv[i];
            names.push_back("in" + std::to_string(i - 4));
            if (spec == "zero") {
                signals.push_back([](uint32_t) { return 0.0f; });
                continue;
            }
            std::vector<std::string> f;
            std::stringstream ss(spec);
            for (std::string part; std::getline(ss, part, ',');)
                f.push_back(part);
            if (f.size() != 6)
                throw modhost::Error("a signal is shape,freq,amp,offset,duty,seed: " + spec);
            signals.push_back(modhost::MakeSignal(f[0], std::stod(f[1]), std::stod(f[2]), std::stod(f[3]), std::stod(f[4]),
                                                  static_cast<unsigned>(std::stoul(f[5])), static_cast<float>(rate)));
        }
        modhost::RenderFiles files({argv[1], "", ""}, names, rate, frames);
        std::vector<std::vector<float>> data(signals.size(), std::vector<float>(frames));
        std::vector<const float*> channels;
        for (size_t k = 0; k < signals.size(); ++k) {
            for (uint32_t t = 0; t < frames; ++t)
                data[k][t] = signals[k](t);
            channels.push_back(data[k].data());
        }
        files.WriteBlock(channels, frames);
        files.Commit();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lv2_signal_wav: %s\n", e.what());
        return 1;
    }
    return 0;
}
