// Peers and floors, driven like the plug-in cases: one call per block over the same test signals.
//   floor  what the machine needs at least for the work a process function does
//   naive  what a hobbyist would write for the same job
//   faust  Faust's library on the same job (generated at build time from bench/peers/*.dsp)
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/faust_peer.h"
#include "bench/harness.h"

// The generated peers, one factory each (bench/CMakeLists.txt writes the list).
#if SE_BENCH_FAUST
#define SE_FAUST_PEER(name) bench::FaustDsp* MakeFaust_##name();
#include "faust_peers.inc"
#undef SE_FAUST_PEER
#endif

namespace bench {

namespace {

// Inputs as windows into period-long waves and outputs in block buffers, like the plug-in host.
class Io {
public:
    // Allocates all buffers up front, so running a block allocates nothing. `out_` points into
    // `outputs_`, and moving an Io keeps those pointers right because a moved vector keeps its
    // heap storage. A copy would still point at the source's buffers, so an Io is handed on with
    // std::move.
    Io(int block, std::vector<Wave> inputs, int outputs) : block_(block), inputs_(std::move(inputs)), outputs_(outputs)
    {
        for (auto& o : outputs_)
            o.assign(block, 0.0f);
        // The input pointers start out null and become usable with the first Next().
        in_.resize(inputs_.size());
        out_.resize(outputs_.size());
        for (size_t i = 0; i < outputs_.size(); ++i)
            out_[i] = outputs_[i].data();
    }
    // Positions the input windows for the next block.
    void Next()
    {
        // Points into the waves without copying samples. A window never runs past the end as long
        // as the block size divides kPeriod: at 1024 the last one starts at 15360 and ends at
        // 16384, then `pos_` returns to 0.
        for (size_t i = 0; i < inputs_.size(); ++i)
            in_[i] = inputs_[i].data() + pos_;
        pos_ = (pos_ + block_) % kPeriod;
    }
    const float* in(int i) const { return in_[i]; }
    float* out(int i) const { return out_[i]; }
    // Pointer arrays in the form FaustDsp::Compute() takes, one entry per channel; the lambda rows
    // use in() and out() instead.
    float** ins() { return in_.data(); }
    float** outs() { return out_.data(); }
    int block() const { return block_; }

private:
    int block_;
    int pos_ = 0;
    std::vector<Wave> inputs_;
    std::vector<std::vector<float>> outputs_;
    std::vector<float*> in_;
    std::vector<float*> out_;
};

// Turns a callable into a Runner. The callable keeps its state in its own mutable captures, so
// `f_` has to be the same object from block to block for phases, levels and filter memories to
// carry on.
template <class F>
class LambdaRunner : public Runner {
public:
    LambdaRunner(Io io, F f) : io_(std::move(io)), f_(std::move(f)) {}
    void Block() override
    {
        // Next() comes first: it sets the windows that `f_` reads, and before the first call they
        // are null.
        io_.Next();
        f_(io_);
    }

private:
    Io io_;
    F f_;
};

// Deduces the closure type F, which a caller could not write out, and hides it behind Runner.
template <class F>
std::unique_ptr<Runner> MakeRunner(Io io, F f)
{
    return std::unique_ptr<Runner>(new LambdaRunner<F>(std::move(io), std::move(f)));
}

// `tail` and `missing` keep their defaults, so main.cpp times these rows by Block() and does not
// skip them. `make` runs once per benchmark run and builds fresh state each time.
Row PeerRow(const std::string& group, const std::string& function, const std::string& variant, int outputs,
            std::function<std::unique_ptr<Runner>(int)> make)
{
    Row r;
    r.group = group;
    r.function = function;
    r.variant = variant;
    r.outputs = outputs;
    r.make = std::move(make);
    return r;
}

// The waves are built on first use and shared by the rows, but Io takes its inputs by value, so
// each runner reads its own copy. This gate is high for 2048 of 4096 samples: at blocks of 1024,
// two blocks on and two off.
const Wave& Gate() { static Wave w = GatePattern(4096, 2048); return w; }
// Through 440 * 2^(10p - 5), 0.3 gives 110 Hz and 0.5 gives 440 Hz.
const Wave& PitchMod() { static Wave w = SineBetween(0.3f, 0.5f, 4096); return w; }
// One sweep per period, from 55 Hz at 0.2 to 7040 Hz at 0.9 by the same pitch formula.
const Wave& CutoffSweep() { static Wave w = TriangleBetween(0.2f, 0.9f, kPeriod); return w; }
const Wave& QSweep() { static Wave w = SineBetween(0.0f, 0.5f, 4096); return w; }
const Wave& Noise() { static Wave w = WhiteNoise(0.5f, 12345u); return w; }

const double kTwoPi = 6.283185307179586;
// Read by index as a0, a1, a2, b1, b2. The b terms are subtracted in the filters below, so b1 is
// negative here. The gain at DC is 0.01724 / (1 - 1.682 + 0.6996), about 0.98.
const float kLp[5] = {0.004310f, 0.008620f, 0.004310f, -1.682f, 0.6996f};   // a 1000 Hz lowpass

// --- floors -------------------------------------------------------------------------------------

void Floors(std::vector<Row>& rows)
{
    rows.push_back(PeerRow("floor", "held_store", "one_output", 1, [](int block) {
        float held = 0.25f;
        return MakeRunner(Io(block, {}, 1), [held](Io& io) mutable {
            float* out = io.out(0);
            const float h = held;   // a local: the stores cannot alias it
            for (int i = 0; i < io.block(); ++i)
                out[i] = h;
            held = -held;   // the compiler must store every block
        });
    }));
    // Compare the gate, add the rate, store: what one envelope stage costs at least.
    rows.push_back(PeerRow("floor", "gated_ramp", "note_cycle", 1, [](int block) {
        // The level has no ceiling: over a gate of 2048 samples it climbs to 2048 / 512 = 4.0,
        // then drops to 0 on the first low sample.
        float level = 0.0f;
        return MakeRunner(Io(block, {Gate()}, 1), [level](Io& io) mutable {
            const float* gate = io.in(0);
            float* out = io.out(0);
            const float rate = 1.0f / 512.0f;
            // Worked on as a local and written back after the loop, so a store to `out` cannot
            // force a reload of the state.
            float l = level;
            for (int i = 0; i < io.block(); ++i) {
                if (gate[i] > 0.0f)
                    l += rate;
                else
                    l = 0.0f;
                out[i] = l;
            }
            level = l;
        });
    }));
    rows.push_back(PeerRow("floor", "phase_accumulator", "double", 1, [](int block) {
        double phase = 0.0;
        return MakeRunner(Io(block, {}, 1), [phase](Io& io) mutable {
            float* out = io.out(0);
            const double inc = 220.0 / 44100.0;
            // The phase is not wrapped inside the loop: a block of 1024 adds about 5.1 cycles and
            // the output climbs with it. The wrap after the loop brings the carried phase back
            // into [0, 1), so it does not grow over a long run.
            double p = phase;
            for (int i = 0; i < io.block(); ++i) {
                p += inc;
                out[i] = static_cast<float>(p);
            }
            phase = p - std::floor(p);
        });
    }));
    // One biquad section: float state, the sum in double in the cascade's order, rounded back.
    rows.push_back(PeerRow("floor", "biquad_section", "float_state_double_sum", 1, [](int block) {
        float s[4] = {0, 0, 0, 0};
        return MakeRunner(Io(block, {Noise()}, 1), [s](Io& io) mutable {
            const float* in = io.in(0);
            float* out = io.out(0);
            const double a0 = kLp[0], a1 = kLp[1], a2 = kLp[2], b1 = kLp[3], b2 = kLp[4];
            // State order in `s`: the last two inputs, then the last two outputs, newest first in
            // each pair.
            float x1 = s[0], x2 = s[1], y1 = s[2], y2 = s[3];
            for (int i = 0; i < io.block(); ++i) {
                const float v = in[i];
                // The double coefficients make each product and the sum double. The terms add from
                // left to right, and another order would round differently.
                const double y = a2 * x2 + a1 * x1 + a0 * v - b2 * y2 - b1 * y1;
                // The older value moves first; swapping the two lines would put the new input in
                // both places. The same holds for y2 and y1.
                x2 = x1;
                x1 = v;
                y2 = y1;
                // The feedback takes the rounded float, not the double sum, so the rounding
                // becomes part of the filter's state.
                y1 = static_cast<float>(y);
                out[i] = y1;
            }
            s[0] = x1, s[1] = x2, s[2] = y1, s[3] = y2;
        });
    }));
}

// --- naive C++ ----------------------------------------------------------------------------------

// A 1 V/oct pitch as a table lookup: 2^(fraction) from 512 {slope, value} pairs, times the octave.
struct PitchTable {
    // Column 0 is the slope, column 1 the value. Entry 512 is needed: for a tiny negative x, `x -
    // fl` can round to 1.0f, which gives index 512 with fraction 0 and the value 2.
    float exp2[513][2];
    double octave[61];
    PitchTable()
    {
        for (int i = 0; i <= 512; ++i) {
            exp2[i][1] = static_cast<float>(std::exp2(i / 512.0));
            // The slope is the whole step to the next entry, so interpolation with a fraction of 0
            // to 1 joins the entries without a jump.
            exp2[i][0] = static_cast<float>(std::exp2((i + 1) / 512.0) - std::exp2(i / 512.0));
        }
        for (int i = 0; i <= 60; ++i)
            octave[i] = std::exp2(i - 30);
    }
    // Returns cycles per sample; 13.75 Hz is 440 * 2^-5, the frequency at pitch 0. For pitch 0.35,
    // x is 3.5, the octave factor 8, index 256 gives 1.4142, and the result is 155.6 Hz / 44100,
    // about 0.00353. The octave must lie in -30 to 30, since the index is not checked.
    double Increment(float pitch) const
    {
        const float x = pitch * 10.0f;
        // Floor rather than a cast, so that a negative pitch also leaves a fraction from 0 up:
        // -0.5 becomes octave -1 and fraction 0.5.
        const float fl = std::floor(x);
        const int oct = static_cast<int>(fl);
        const float t = (x - fl) * 512.0f;
        const int i = static_cast<int>(t);
        const float f = t - static_cast<float>(i);
        return (13.75 / 44100.0) * octave[oct + 30] * (exp2[i][1] + exp2[i][0] * f);
    }
};

// In each row the outer lambda sets up the state of one instance, and the inner one takes a copy
// of it and changes that copy from block to block. Two runners made from one row therefore share
// no state.
void Naive(std::vector<Row>& rows)
{
    // A per-sample switch over the stages.
    rows.push_back(PeerRow("naive", "switch_adsr", "note_cycle", 1, [](int block) {
        // Stages: 0 idle, 1 attack, 2 decay, 3 sustain, 4 release.
        struct State { int stage = 0; float level = 0.0f; } st;
        return MakeRunner(Io(block, {Gate()}, 1), [st](Io& io) mutable {
            const float* gate = io.in(0);
            float* out = io.out(0);
            // Steps per sample: attack takes 512 samples, decay from 1.0 to 0.5 another 512, and
            // release from 0.5 takes 1024. All stages fit in one 4096-sample gate cycle, with
            // sustain and idle filling the rest of each half.
            const float attack = 1.0f / 512.0f, decay = 0.5f / 512.0f, sustain = 0.5f, release = 0.5f / 1024.0f;
            for (int i = 0; i < io.block(); ++i) {
                const bool g = gate[i] > 0.0f;
                switch (st.stage) {
                // A gate change costs one sample in which the stage switches and the level stays
                // put; the same goes for the gate tests in the other stages.
                case 0: if (g) st.stage = 1; break;
                case 1:
                    if (!g) { st.stage = 4; break; }
                    st.level += attack;
                    // Clamping drops the overshoot of the last step, so the decay starts from
                    // exactly 1.0.
                    if (st.level >= 1.0f) { st.level = 1.0f; st.stage = 2; }
                    break;
                case 2:
                    if (!g) { st.stage = 4; break; }
                    st.level -= decay;
                    if (st.level <= sustain) { st.level = sustain; st.stage = 3; }
                    break;
                case 3: if (!g) st.stage = 4; break;
                case 4:
                    // A new gate during release resumes the attack from the current level, not
                    // from 0.
                    if (g) { st.stage = 1; break; }
                    st.level -= release;
                    if (st.level <= 0.0f) { st.level = 0.0f; st.stage = 0; }
                    break;
                }
                out[i] = st.level;
            }
        });
    }));
    rows.push_back(PeerRow("naive", "std_sin", "const_pitch", 1, [](int block) {
        double phase = 0.0;
        return MakeRunner(Io(block, {}, 1), [phase](Io& io) mutable {
            float* out = io.out(0);
            const double inc = 220.0 / 44100.0;
            for (int i = 0; i < io.block(); ++i) {
                out[i] = static_cast<float>(0.5 * std::sin(kTwoPi * phase));
                phase += inc;
                // One subtraction is enough because the increment, about 0.005, is far below 1.
                if (phase >= 1.0) phase -= 1.0;
            }
        });
    }));
    rows.push_back(PeerRow("naive", "std_sin_pow", "pitch_3_5V", 1, [](int block) {
        double phase = 0.0;
        return MakeRunner(Io(block, {PitchMod()}, 1), [phase](Io& io) mutable {
            const float* pitch = io.in(0);
            float* out = io.out(0);
            for (int i = 0; i < io.block(); ++i) {
                // Computed per sample in double: the pow call is the cost that sets this row apart
                // from std_sin.
                const double hz = 440.0 * std::pow(2.0, 10.0 * pitch[i] - 5.0);
                out[i] = static_cast<float>(0.5 * std::sin(kTwoPi * phase));
                phase += hz / 44100.0;
                if (phase >= 1.0) phase -= 1.0;
            }
        });
    }));
    rows.push_back(PeerRow("naive", "saw_std_pow", "pitch_3_5V", 1, [](int block) {
        double phase = 0.0;
        return MakeRunner(Io(block, {PitchMod()}, 1), [phase](Io& io) mutable {
            const float* pitch = io.in(0);
            float* out = io.out(0);
            for (int i = 0; i < io.block(); ++i) {
                phase += 440.0 * std::pow(2.0, 10.0 * pitch[i] - 5.0) / 44100.0;
                if (phase >= 1.0) phase -= 1.0;
                // The phase advances and wraps before this, so the output lies between -0.5 and
                // 0.5.
                out[i] = static_cast<float>(phase - 0.5);
            }
        });
    }));
    // The same saw with the pitch conversion a table lookup: the reference for a modulated saw.
    rows.push_back(PeerRow("naive", "saw_table_pitch", "pitch_3_5V", 1, [](int block) {
        // Built once, when the first runner of this row is made and thus outside the timed loop.
        // Being static, it is used by the inner lambda without a capture.
        static const PitchTable table;
        double phase = 0.0;
        return MakeRunner(Io(block, {PitchMod()}, 1), [phase](Io& io) mutable {
            const float* pitch = io.in(0);
            float* out = io.out(0);
            for (int i = 0; i < io.block(); ++i) {
                phase += table.Increment(pitch[i]);
                if (phase >= 1.0) phase -= 1.0;
                out[i] = static_cast<float>(phase - 0.5);
            }
        });
    }));
    rows.push_back(PeerRow("naive", "six_std_sin", "const_pitch", 6, [](int block) {
        double phase = 0.0;
        return MakeRunner(Io(block, {}, 6), [phase](Io& io) mutable {
            const double inc = 220.0 / 44100.0;
            for (int i = 0; i < io.block(); ++i) {
                // Six sines a sixth of a cycle apart. The sum of phase and offset may pass 1,
                // which needs no wrap because the sine is periodic.
                for (int k = 0; k < 6; ++k)
                    io.out(k)[i] = static_cast<float>(0.5 * std::sin(kTwoPi * (phase + k / 6.0)));
                phase += inc;
                if (phase >= 1.0) phase -= 1.0;
            }
        });
    }));
    for (int stages : {2, 8}) {
        rows.push_back(PeerRow("naive", "double_biquad_stage_by_stage", std::to_string(stages) + "_stages", 1,
                               [stages](int block) {
            std::vector<double> st(4 * stages, 0.0);
            // Scratch for one block, allocated here and carried in the closure, so no block pays
            // for an allocation.
            std::vector<double> work(block);
            return MakeRunner(Io(block, {Noise()}, 1), [st, work, stages](Io& io) mutable {
                const double a0 = kLp[0], a1 = kLp[1], a2 = kLp[2], b1 = kLp[3], b2 = kLp[4];
                const int n = io.block();
                for (int i = 0; i < n; ++i)
                    work[i] = io.in(0)[i];
                // Each stage filters the whole block in place before the next one starts. The
                // stages feed forward only, so the result equals running each sample through all
                // of them in turn.
                for (int k = 0; k < stages; ++k) {
                    // Four doubles per stage: last two inputs, then last two outputs. Unlike the
                    // floor's section, nothing is rounded to float until the output loop.
                    double* s = &st[4 * k];
                    for (int i = 0; i < n; ++i) {
                        const double x = work[i];
                        const double y = a0 * x + a1 * s[0] + a2 * s[1] - b1 * s[2] - b2 * s[3];
                        s[1] = s[0];
                        s[0] = x;
                        s[3] = s[2];
                        s[2] = y;
                        work[i] = y;
                    }
                }
                for (int i = 0; i < n; ++i)
                    io.out(0)[i] = static_cast<float>(work[i]);
            });
        }));
    }
    // Coefficient calculators written plainly, recomputing on the same cycles as the plug-ins.
    rows.push_back(PeerRow("naive", "rbj_std_sin_cos", "every_5_samples", 5, [](int block) {
        struct State { int counter = 0; float c[5] = {0, 0, 0, 0, 0}; } st;
        return MakeRunner(Io(block, {CutoffSweep(), QSweep()}, 5), [st](Io& io) mutable {
            for (int i = 0; i < io.block(); ++i) {
                // The counter runs from 0 to 4 and outlives the block, so the spacing stays 5
                // across block edges: in blocks of 64, the first recomputes at 0, 5, ... 60 and
                // the second starts at its sample 1.
                if (st.counter == 0) {
                    const double hz = 440.0 * std::pow(2.0, 10.0 * io.in(0)[i] - 5.0);
                    // The Q input of 0 to 0.5 becomes 1 to 3.5, so the division for alpha never
                    // meets zero.
                    const double q = 10.0 * io.in(1)[i] * io.in(1)[i] + 1.0;
                    const double w = kTwoPi * hz / 44100.0;
                    const double cs = std::cos(w), sn = std::sin(w);
                    const double alpha = sn / (2.0 * q);
                    const double a = 1.0 + alpha;
                    // All five coefficients carry the same factor of 0.1; 0.05 is that factor
                    // halved.
                    st.c[0] = static_cast<float>((1.0 - cs) * 0.05 / a);
                    st.c[1] = static_cast<float>((1.0 - cs) * 0.1 / a);
                    st.c[2] = st.c[0];
                    st.c[3] = static_cast<float>(-2.0 * cs * 0.1 / a);
                    st.c[4] = static_cast<float>((1.0 - alpha) * 0.1 / a);
                }
                if (++st.counter > 4)
                    st.counter = 0;
                // Held values are written on the samples in between too, so the five stores are
                // paid at every sample.
                for (int k = 0; k < 5; ++k)
                    io.out(k)[i] = st.c[k];
            }
        });
    }));
    rows.push_back(PeerRow("naive", "analog_lp_std_sin_cos", "every_17_samples", 5, [](int block) {
        struct State { int counter = 0; float c[5] = {0, 0, 0, 0, 0}; } st;
        return MakeRunner(Io(block, {CutoffSweep(), QSweep()}, 5), [st](Io& io) mutable {
            for (int i = 0; i < io.block(); ++i) {
                if (st.counter == 0) {
                    const double q = io.in(1)[i];
                    // The gain falls as Q rises: 1 at q = 0, and 2 / 2.25, about 0.89, at q = 0.5.
                    const double g = 2.0 / (q * q + 2.0);
                    const double r = q * q * q * q * 10.0;
                    // Cutoff as a fraction of half the sample rate: 7040 Hz gives about 0.32.
                    double omega = 440.0 * std::pow(2.0, 10.0 * io.in(0)[i] - 5.0) * 2.0 / 44100.0;
                    // The clamps keep x between 0 and 0.86 pi, where the sine is positive, so
                    // alpha stays above 0 and n above 1. This row's sweep, about 0.0025 to 0.32,
                    // stays inside them.
                    if (omega > 1.0) omega = 1.0;
                    if (omega < 0.0001) omega = 0.0001;
                    const double x = omega * 0.86 * M_PI;
                    const double cs = std::cos(x), sn = std::sin(x);
                    // Since r is not negative, the divisor is at least 1.15.
                    const double alpha = sn / ((r + 0.5) * 2.3);
                    const double n = alpha + 1.0;
                    const double num = (1.0 - cs) * 0.1;
                    st.c[0] = static_cast<float>(num / (n + n) * g);
                    st.c[1] = static_cast<float>(num / n * g);
                    st.c[2] = st.c[0];
                    st.c[3] = static_cast<float>(cs * -0.2 / n);
                    st.c[4] = static_cast<float>((1.0 - alpha) * 0.1 / n);
                }
                // Wraps after 16, which makes the cycle 17 samples long.
                if (++st.counter > 16)
                    st.counter = 0;
                for (int k = 0; k < 5; ++k)
                    io.out(k)[i] = st.c[k];
            }
        });
    }));
}

// --- Faust ----------------------------------------------------------------------------------------

struct FaustMaker {
    const char* name;
    FaustDsp* (*make)();
};

// Filled by including the generated list with the macro redefined to yield a name and its factory.
// The null entry ends the search in FaustRow() and keeps the array from being empty when Faust is
// absent.
const FaustMaker kFaust[] = {
#define SE_FAUST_PEER(name) {#name, &MakeFaust_##name},
#if SE_BENCH_FAUST
#include "faust_peers.inc"
#endif
#undef SE_FAUST_PEER
    {nullptr, nullptr},
};

class FaustRunner : public Runner {
public:
    // Takes ownership of `dsp`. Init() runs here, before the first Compute() and outside the timed
    // loop.
    FaustRunner(FaustDsp* dsp, Io io) : dsp_(dsp), io_(std::move(io)) { dsp_->Init(44100); }
    void Block() override
    {
        io_.Next();
        dsp_->Compute(io_.block(), io_.ins(), io_.outs());
    }

private:
    std::unique_ptr<FaustDsp> dsp_;
    Io io_;
};

// Looks `name` up in the factory table. The row is added either way: without a match `make` stays
// empty, and main.cpp counts the row as skipped.
void FaustRow(std::vector<Row>& rows, const std::string& name, const std::string& variant, std::vector<Wave> inputs,
              int outputs)
{
    Row r;
    r.group = "faust";
    r.function = name;
    r.variant = variant;
    r.outputs = outputs;
    for (const FaustMaker* m = kFaust; m->name; ++m) {
        if (name != m->name)
            continue;
        auto make = m->make;
        // Captures by value because the row outlives this call. Each run calls the factory for a
        // DSP of its own, so no state passes from one block size to the next.
        r.make = [make, inputs, outputs](int block) {
            return std::unique_ptr<Runner>(new FaustRunner(make(), Io(block, inputs, outputs)));
        };
    }
    if (!r.make)
        r.missing = "faust was not found at build time";
    rows.push_back(r);
}

// The names must match the generated list exactly. The wave and output counts fix the number of
// channel pointers Compute() receives, so they have to agree with the Faust program; nothing here
// checks them.
void FaustPeers(std::vector<Row>& rows)
{
    FaustRow(rows, "adsr", "note_cycle", {Gate()}, 1);
    FaustRow(rows, "adsr_double", "note_cycle", {Gate()}, 1);
    FaustRow(rows, "saw_pow", "pitch_3_5V", {PitchMod()}, 1);
    FaustRow(rows, "saw_pow_double", "pitch_3_5V", {PitchMod()}, 1);
    FaustRow(rows, "triangle_pow", "pitch_3_5V", {PitchMod()}, 1);
    FaustRow(rows, "osc_pow", "pitch_3_5V", {PitchMod()}, 1);
    FaustRow(rows, "tf2x2", "noise", {Noise()}, 1);
    FaustRow(rows, "tf2x2_double", "noise", {Noise()}, 1);
    FaustRow(rows, "tf2x8", "noise", {Noise()}, 1);
    FaustRow(rows, "tf2x8_double", "noise", {Noise()}, 1);
    FaustRow(rows, "rbj_per_sample", "cutoff_q_sweep", {CutoffSweep(), QSweep()}, 5);
    FaustRow(rows, "rbj_per_sample_double", "cutoff_q_sweep", {CutoffSweep(), QSweep()}, 5);
    // No input waves: this program gets no signal from the harness.
    FaustRow(rows, "voice", "saw_envelope_lowpass", {}, 1);
}

}  // namespace

// main.cpp appends these after the plug-in rows, in this order.
std::vector<Row> PeerRows()
{
    std::vector<Row> rows;
    Floors(rows);
    Naive(rows);
    FaustPeers(rows);
    return rows;
}

}  // namespace bench
