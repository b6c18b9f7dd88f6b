// The Pure Data wrapper: one plug-in as a Pd object (NAME~), through the bridge and the host core. The
// object file links the module (its entry named se_pd_entry), the frame, the host core, the bridge
// and this file, and exports NAME_tilde_setup alone.
//
//   inlets    the first is the object's own (messages, and the first audio input's signal); every
//             further audio input a signal inlet, in pin order
//   outlets   one signal outlet per audio output, in pin order
//   messages  `PIN VALUE` for every input, PIN its Symbol ("Filter Type" → filter_type): volts for an
//             audio input, a label or a number for a list; creation arguments are PIN VALUE pairs
//
// Time: a message that Pd's scheduler delivers (delay, metro, line, vline) carries its logical time;
// it becomes a change at its sample of the next block (the block Pd computes next covers the logical
// time since the last one). A message from the GUI or the network arrives between blocks: at the next
// block's first sample.
//
// Connectedness: Pd has no query for "is a signal connected to this inlet". Whenever Pd rebuilds its
// signal graph (DSP switched on, a patch edited while it runs), it calls the object's dsp method; the
// wrapper then walks the connections of the canvas the object lives in (obj_starttraverseoutlet) and
// finds which of its signal inlets have a signal outlet connected. A connected inlet streams (its
// signal alone counts); one without a signal is a static value set by its messages. The instance is
// opened once, at the first dsp call, and never again: re-wiring while it runs changes only which
// inputs stream (the module keeps its state; what it was told by HostIsPinConnected stays as at Open).
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "host/bridge/bridge.h"

extern "C" {
#include <m_pd.h>
#include <m_imp.h>
#include <g_canvas.h>
}

static_assert(sizeof(t_sample) == sizeof(float), "built for Pd's 32-bit samples (a 64-bit Pd refuses to load it)");

extern "C" ModuleRecord* SE_CDECL se_pd_entry(HostCallback callback);

#ifndef SE_PD_NAME
#error "the build names the plug-in (SE_PD_NAME) and its setup function (SE_PD_SETUP)"
#endif

namespace {

using modhost::Bridge;

constexpr int kBlock = 64;   // Pd's block; a longer one ([block~]) is cut into pieces of this length

t_class* the_class = nullptr;

struct Plugin {
    std::shared_ptr<modhost::Library> library;
    std::vector<Bridge::PinView> pins;
    std::vector<t_symbol*> symbols;   // per pin: its message name (nullptr for pins not carried)
    std::vector<int> audio_in, audio_out;   // pins, in inlet and outlet order
    std::string known;                // the message names, for errors
};

Plugin* the_plugin = nullptr;

struct State {
    std::unique_ptr<Bridge> bridge;
    t_canvas* canvas = nullptr;
    double rate = 0.0;
    double last_block = 0.0;   // the logical time of the last perform
    bool dsp_seen = false;
    std::vector<t_sample*> in_vec, out_vec;
    std::vector<float> values;   // per pin: the value last set by a message or argument (for a re-create)
    std::vector<bool> set;
};

struct Object {
    t_object obj;
    t_float f;   // the first signal inlet's scalar (Pd's own; the messages set the value)
    State* state;
};

const char* Name() { return SE_PD_NAME "~"; }

int PinOf(t_symbol* s)
{
    for (size_t i = 0; i < the_plugin->symbols.size(); ++i)
        if (the_plugin->symbols[i] == s)
            return static_cast<int>(i);
    return -1;
}

// A message's value for a pin, or false (with a Pd error naming the object and what it takes).
bool ValueOf(Object* x, const Bridge::PinView& view, int argc, t_atom* argv, float* value)
{
    const char* pin = the_plugin->symbols[static_cast<size_t>(view.pin)]->s_name;
    if (argc >= 1 && argv[0].a_type == A_FLOAT && argc == 1) {
        *value = static_cast<float>(atom_getfloat(argv));
        if (std::isnan(*value))
            pd_error(x, "%s: %s: NaN gives the default", Name(), pin);
        else if (view.has_range && (*value < view.minimum || *value > view.maximum) && view.kind == Bridge::Kind::AudioIn)
            pd_error(x, "%s: %s %g is outside %g .. %g V: set to the nearest end", Name(), pin, *value, view.minimum,
                     view.maximum);
        return true;
    }
    if (argc >= 1 && (view.kind == Bridge::Kind::List || view.kind == Bridge::Kind::Mode)) {
        std::string label;
        for (int i = 0; i < argc; ++i) {
            char buf[MAXPDSTRING];
            atom_string(argv + i, buf, sizeof(buf));
            label += (i ? " " : "") + std::string(buf);
        }
        if (const std::optional<int> v = Bridge::EntryByLabel(view, label)) {
            *value = static_cast<float>(*v);
            return true;
        }
        std::string labels;
        for (const auto& e : view.entries)
            labels += (labels.empty() ? "" : ", ") + e.first;
        pd_error(x, "%s: %s has no entry \"%s\" (%s)", Name(), pin, label.c_str(), labels.c_str());
        return false;
    }
    pd_error(x, "%s: %s takes one number%s", Name(), pin,
             view.kind == Bridge::Kind::AudioIn ? " (volts)" : " or an entry's label");
    return false;
}

// A message `PIN VALUE`: a change at its logical sample of the next block, or now when DSP is off.
void Anything(Object* x, t_symbol* s, int argc, t_atom* argv)
{
    State& st = *x->state;
    const int pin = PinOf(s);
    if (pin < 0) {
        pd_error(x, "%s: no input \"%s\" (it takes %s)", Name(), s->s_name, the_plugin->known.c_str());
        return;
    }
    float value = 0.0f;
    if (!ValueOf(x, the_plugin->pins[static_cast<size_t>(pin)], argc, argv, &value))
        return;
    st.values[static_cast<size_t>(pin)] = value;
    st.set[static_cast<size_t>(pin)] = true;
    if (!st.bridge)
        return;
    if (!st.dsp_seen) {
        st.bridge->SetControl(pin, value);
        return;
    }
    const double since = clock_gettimesincewithunits(st.last_block, 1, 1);   // samples
    double at = std::floor(since + 0.5);
    if (!(at >= 0.0))
        at = 0.0;
    if (at > 1e9)
        at = 1e9;
    st.bridge->SetControlAt(pin, value, static_cast<uint32_t>(at));
}

void Float(Object* x, t_float f)
{
    pd_error(x, "%s: a number alone names no input: send PIN VALUE (%s)", Name(), the_plugin->known.c_str());
    (void)f;
}

bool MakeBridge(Object* x, double rate)
{
    State& st = *x->state;
    st.bridge = Bridge::Create(the_plugin->library, rate, kBlock);
    if (!st.bridge) {
        pd_error(x, "%s: the plug-in does not run at %g Hz", Name(), rate);
        return false;
    }
    st.rate = rate;
    st.dsp_seen = false;
    for (int pin : the_plugin->audio_in)
        st.bridge->AddControl(pin, false);   // a connected signal alone; messages set the value without one
    for (size_t p = 0; p < st.values.size(); ++p)
        if (st.set[p])
            st.bridge->SetControl(static_cast<int>(p), st.values[p]);
    return true;
}

void* New(t_symbol*, int argc, t_atom* argv)
{
    Object* x = reinterpret_cast<Object*>(pd_new(the_class));
    x->state = new State;
    State& st = *x->state;
    st.canvas = canvas_getcurrent();
    st.values.assign(the_plugin->pins.size(), 0.0f);
    st.set.assign(the_plugin->pins.size(), false);
    MakeBridge(x, sys_getsr());
    if (argc % 2 != 0)
        pd_error(x, "%s: arguments come in pairs, PIN VALUE: the last one (%d of %d) is ignored", Name(), argc, argc);
    for (int i = 0; i + 1 < argc; i += 2) {
        if (argv[i].a_type != A_SYMBOL) {
            pd_error(x, "%s: argument %d should name an input (%s)", Name(), i + 1, the_plugin->known.c_str());
            continue;
        }
        Anything(x, argv[i].a_w.w_symbol, 1, argv + i + 1);
    }
    for (size_t k = 1; k < the_plugin->audio_in.size(); ++k)
        inlet_new(&x->obj, &x->obj.ob_pd, &s_signal, &s_signal);
    for (size_t k = 0; k < the_plugin->audio_out.size(); ++k)
        outlet_new(&x->obj, &s_signal);
    return x;
}

void Free(Object* x) { delete x->state; }

t_int* Perform(t_int* w)
{
    Object* x = reinterpret_cast<Object*>(w[1]);
    const int n = static_cast<int>(w[2]);
    State& st = *x->state;
    st.bridge->Run(static_cast<uint32_t>(n));
    st.last_block = clock_getlogicaltime();
    return w + 3;
}

// Which of the object's signal inlets have a signal connected: the connections of its canvas.
std::vector<bool> ConnectedInlets(Object* x)
{
    std::vector<bool> connected(the_plugin->audio_in.size(), false);
    t_canvas* c = x->state->canvas;
    if (!c)
        return connected;
    for (t_gobj* g = c->gl_list; g; g = g->g_next) {
        t_object* from = pd_checkobject(&g->g_pd);
        if (!from)
            continue;
        for (int out = 0; out < obj_noutlets(from); ++out) {
            if (!obj_issignaloutlet(from, out))
                continue;
            t_outlet* op = nullptr;
            for (t_outconnect* oc = obj_starttraverseoutlet(from, &op, out); oc;) {
                t_object* to = nullptr;
                t_inlet* ip = nullptr;
                int which = 0;
                oc = obj_nexttraverseoutlet(oc, &to, &ip, &which);
                if (to == &x->obj && which >= 0 && which < static_cast<int>(connected.size()))
                    connected[static_cast<size_t>(which)] = true;
            }
        }
    }
    return connected;
}

void Dsp(Object* x, t_signal** sp)
{
    State& st = *x->state;
    const double rate = sp[0]->s_sr;
    if ((!st.bridge || rate != st.rate) && !MakeBridge(x, rate))
        return;   // no perform routine: Pd's zeroed outputs
    const size_t ins = the_plugin->audio_in.size(), outs = the_plugin->audio_out.size();
    const std::vector<bool> connected = ConnectedInlets(x);
    Bridge& b = *st.bridge;
    for (size_t k = 0; k < ins; ++k)
        b.ConnectInput(the_plugin->audio_in[k], connected[k] ? sp[k]->s_vec : nullptr);
    for (size_t k = 0; k < outs; ++k)
        b.ConnectOutput(the_plugin->audio_out[k], sp[ins + k]->s_vec);
    if (!st.dsp_seen) {
        b.Activate();   // opens the instance (allocates; not on the perform routine)
        st.dsp_seen = true;
    }
    st.last_block = clock_getlogicaltime();
    dsp_add(Perform, 2, x, static_cast<t_int>(sp[0]->s_n));
}

bool MakePlugin()
{
    Plugin* p = new Plugin;
    try {
        p->library = modhost::Library::FromEntry(&se_pd_entry, SE_PD_NAME);
        p->pins = Bridge::Pins(p->library->info());
    } catch (...) {
        delete p;
        return false;
    }
    for (const Bridge::PinView& v : p->pins) {
        const bool carried = v.kind == Bridge::Kind::AudioIn || v.kind == Bridge::Kind::List || v.kind == Bridge::Kind::Mode;
        p->symbols.push_back(carried ? gensym(Bridge::Symbol(v.name).c_str()) : nullptr);
        if (carried)
            p->known += (p->known.empty() ? "" : ", ") + Bridge::Symbol(v.name);
        if (v.kind == Bridge::Kind::AudioIn)
            p->audio_in.push_back(v.pin);
        if (v.kind == Bridge::Kind::AudioOut)
            p->audio_out.push_back(v.pin);
    }
    the_plugin = p;
    return true;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void SE_PD_SETUP(void)
{
    if (!MakePlugin()) {
        pd_error(nullptr, "%s: the plug-in gives no description", Name());
        return;
    }
    the_class = class_new(gensym(Name()), reinterpret_cast<t_newmethod>(New), reinterpret_cast<t_method>(Free),
                          sizeof(Object), CLASS_DEFAULT, A_GIMME, 0);
    if (!the_plugin->audio_in.empty())
        CLASS_MAINSIGNALIN(the_class, Object, f);
    else
        class_addfloat(the_class, reinterpret_cast<t_method>(Float));
    class_addmethod(the_class, reinterpret_cast<t_method>(Dsp), gensym("dsp"), A_CANT, 0);
    class_addanything(the_class, reinterpret_cast<t_method>(Anything));
}
