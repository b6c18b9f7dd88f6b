// What the benchmark sees of a Faust-generated class (the architecture file wraps each one).
#pragma once

namespace bench {

class FaustDsp {
public:
    virtual ~FaustDsp() = default;
    virtual void Init(int sample_rate) = 0;
    virtual void Compute(int count, float** inputs, float** outputs) = 0;
    virtual int Inputs() = 0;
    virtual int Outputs() = 0;
};

}  // namespace bench
