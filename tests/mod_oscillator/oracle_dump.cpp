// Renders every waveform of mod_oscillator through modhost for a few configurations and writes one CSV
// per configuration (inputs and outputs sample by sample) for the numpy oracle, oscillator_oracle.py.
//   oracle_dump OUTDIR
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "oscillator_test_util.h"

namespace {

struct Config {
    const char* name;
    float rate;
    int mode;             // Pitch Mode
    int accuracy;         // PitchMod Accuracy
    int call_size;
    bool pitch_streams;
    bool phase_streams;
    float pitch;          // static value, or the centre of the streaming Pitch
    float pitch_swing;    // the streaming Pitch's sine swing
    float phase;          // static Phase, or the swing of the streaming Phase
};

const Config kConfigs[] = {
    // name               rate      mode acc call pitch  phase  pitch  swing  phase
    { "static_oct",       44100.0f, 0,   1,   100, false, true,  0.53f, 0.0f,  0.3f },
    { "modulated_oct",    48000.0f, 0,   1,   37,  true,  false, 0.45f, 0.1f,  0.3f },
    { "modulated_khz",    96000.0f, 1,   1,   64,  true,  true,  0.03f, 0.02f, 0.45f },
    { "low_accuracy_oct", 44100.0f, 0,   0,   51,  true,  true,  0.4f,  0.15f, -0.2f },
};
const int kFrames = 12000;

float PitchAt(const Config& c, uint32_t t) { return c.pitch + c.pitch_swing * std::sin(t * 0.0007f); }
float PhaseAt(const Config& c, uint32_t t) { return c.phase * std::sin(6.2831853f * t / 5000.0f); }

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: oracle_dump OUTDIR\n");
        return 2;
    }
    for (const Config& c : kConfigs) {
        std::vector<std::vector<float>> outputs;
        for (int wave = 1; wave <= 18; ++wave) {
            std::map<std::string, modhost::Signal> streams;
            if (c.pitch_streams)
                streams["Pitch"] = [&c](uint32_t t) { return PitchAt(c, t); };
            if (c.phase_streams)
                streams["Phase:+/-10"] = [&c](uint32_t t) { return PhaseAt(c, t); };
            auto inst = osc_test::Osc({ { "Pitch", c.pitch }, { "Pitch Mode", c.mode }, { "PitchMod Accuracy", c.accuracy },
                                        { "Waveform", wave }, { "Phase:+/-10", c.phase } },
                                      c.rate, 1024, streams);
            inst->Run(kFrames, c.call_size);
            outputs.push_back(osc_test::Out(*inst));
        }
        const std::string path = std::string(argv[1]) + "/" + c.name + ".csv";
        FILE* f = std::fopen(path.c_str(), "w");
        if (!f) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        std::fprintf(f, "# rate=%.1f mode=%d accuracy=%d call_size=%d pitch_streams=%d phase_streams=%d\n", c.rate,
                     c.mode, c.accuracy, c.call_size, c.pitch_streams ? 1 : 0, c.phase_streams ? 1 : 0);
        std::fprintf(f, "pitch,phase_in");
        for (int wave = 1; wave <= 18; ++wave)
            std::fprintf(f, ",w%d", wave);
        std::fprintf(f, "\n");
        for (int i = 0; i < kFrames; ++i) {
            const uint32_t t = static_cast<uint32_t>(i);
            std::fprintf(f, "%.9g,%.9g", c.pitch_streams ? PitchAt(c, t) : c.pitch,
                         c.phase_streams ? PhaseAt(c, t) : c.phase);
            for (const std::vector<float>& out : outputs)
                std::fprintf(f, ",%.9g", out[i]);
            std::fprintf(f, "\n");
        }
        std::fclose(f);
    }
    return 0;
}
