// Architecture file for the Faust peers: the generated class with the few host classes it names,
// in a namespace of its own, and a factory the benchmark calls.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <math.h>

#include "bench/faust_peer.h"

namespace FAUST_PEER_NAMESPACE {

struct Meta {
    void declare(const char*, const char*) {}
};
struct UI {
    void openVerticalBox(const char*) {}
    void openHorizontalBox(const char*) {}
    void closeBox() {}
};
struct dsp {
    virtual ~dsp() {}
};

<<includeIntrinsic>>
<<includeclass>>

class Adapter : public bench::FaustDsp {
public:
    void Init(int sample_rate) override { d.init(sample_rate); }
    void Compute(int count, float** inputs, float** outputs) override { d.compute(count, inputs, outputs); }
    int Inputs() override { return d.getNumInputs(); }
    int Outputs() override { return d.getNumOutputs(); }

private:
    FAUSTCLASS d;
};

}  // namespace FAUST_PEER_NAMESPACE

bench::FaustDsp* FAUST_PEER_FACTORY() { return new FAUST_PEER_NAMESPACE::Adapter; }
