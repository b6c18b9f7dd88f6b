// se_pd_help PLUGIN.so NAME OUT.pd: the help patch of the Pd object NAME~, from the plug-in's own
// description (the pins the bridge carries, their message names, defaults, ranges and list entries).
// The patch is a working example of every inlet and outlet: a message box for each input (the list
// entries one box each), a [sig~] into every signal inlet, an [env~] and a number box on every signal
// outlet, a toggle for DSP, and a [pd META] sub-patch as Pd's help browser reads it.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/bridge/bridge.h"

namespace {

using modhost::Bridge;

// Pd's text escapes: a comma, a semicolon and a dollar sign are atoms of their own in a patch file
// (escaped in a message box; in a comment, where Pd would show the backslash, a comma becomes a dash).
std::string Escape(const std::string& text, bool comment = true)
{
    std::string s;
    for (char c : text) {
        if (comment && (c == ',' || c == ';')) {
            s += " -";
            continue;
        }
        if (c == ',' || c == ';' || c == '$')
            s += '\\';
        s += c;
    }
    return s;
}

std::string Number(double v)
{
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%g", v);
    return buf;
}

struct Patch {
    std::ostringstream lines;
    int count = 0;
    int Add(int x, int y, const std::string& kind, const std::string& text)
    {
        lines << "#X " << kind << ' ' << x << ' ' << y << (text.empty() ? "" : " ") << text << ";\n";
        return count++;
    }
    std::vector<std::string> connects;
    void Connect(int from, int outlet, int to, int inlet)
    {
        connects.push_back("#X connect " + std::to_string(from) + ' ' + std::to_string(outlet) + ' ' +
                           std::to_string(to) + ' ' + std::to_string(inlet) + ";\n");
    }
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: se_pd_help PLUGIN.so NAME OUT.pd\n");
        return 2;
    }
    try {
        const std::string name = argv[2], object = name + "~";
        const std::shared_ptr<modhost::Library> library = modhost::Library::Load(argv[1]);
        const std::vector<Bridge::PinView> pins = Bridge::Pins(library->info());
        std::vector<const Bridge::PinView*> ins, outs, messages;
        for (const Bridge::PinView& v : pins) {
            if (v.kind == Bridge::Kind::AudioIn)
                ins.push_back(&v);
            if (v.kind == Bridge::Kind::AudioOut)
                outs.push_back(&v);
            if (v.kind == Bridge::Kind::AudioIn || v.kind == Bridge::Kind::List || v.kind == Bridge::Kind::Mode)
                messages.push_back(&v);
        }
        Patch p;
        int y = 10;
        p.Add(10, y, "text", Escape(object + ": " + library->info().name + " as a Pd object. Every input takes a message "
                                   "named after it (volts for a signal input - a label or a number for a list). An "
                                   "inlet with a signal connected streams - without one the messages set its value. "
                                   "Creation arguments are name/value pairs."));
        y += 110;
        const int dsp = p.Add(10, y, "msg", "\\; pd dsp 1");
        p.Add(90, y, "msg", "\\; pd dsp 0");
        y += 60;
        // The messages, each into the left inlet.
        std::vector<int> boxes;
        int row_y = y;
        for (const Bridge::PinView* v : messages) {
            const std::string sym = Bridge::Symbol(v->name);
            int x = 10;
            if (v->kind == Bridge::Kind::AudioIn) {
                boxes.push_back(p.Add(x, row_y, "msg", sym + " " + Number(v->default_value)));
                p.Add(x + 160, row_y, "text",
                      Escape("\"" + v->name + "\" in volts" +
                             (v->has_range ? " " + Number(v->minimum) + " to " + Number(v->maximum) : std::string()) +
                             " - default " + Number(v->default_value)));
            } else {
                for (const auto& e : v->entries) {
                    boxes.push_back(p.Add(x, row_y, "msg", Escape(sym + " " + e.first, false)));
                    x += static_cast<int>(sym.size() + e.first.size()) * 7 + 30;
                    if (x > 700) {
                        x = 10;
                        row_y += 25;
                    }
                }
                p.Add(x, row_y, "text", Escape("\"" + v->name + "\": an entry's label or value"));
            }
            row_y += 30;
        }
        y = row_y + 20;
        // A [sig~] into each signal inlet after the first (the first takes the messages as well).
        std::vector<int> sigs;
        for (size_t k = 0; k < ins.size(); ++k)
            if (k > 0)
                sigs.push_back(p.Add(static_cast<int>(k) * 90, y, "obj", "sig~ " + Number(ins[k]->default_value / 10.0)));
        const int obj = p.Add(10, y + 40, "obj", object);
        for (int b : boxes)
            p.Connect(b, 0, obj, 0);
        for (size_t k = 1; k < ins.size(); ++k)
            p.Connect(sigs[k - 1], 0, obj, static_cast<int>(k));
        (void)dsp;
        y += 80;
        for (size_t k = 0; k < outs.size(); ++k) {
            const int env = p.Add(10 + static_cast<int>(k) * 110, y, "obj", "env~");
            const int num = p.Add(10 + static_cast<int>(k) * 110, y + 30, "floatatom", "5 0 0 0 - - - 0");
            p.Add(10 + static_cast<int>(k) * 110, y + 55, "text", Escape(Bridge::Symbol(outs[k]->name)));
            p.Connect(obj, static_cast<int>(k), env, 0);
            p.Connect(env, 0, num, 0);
        }
        y += 90;
        if (ins.size() > 1)
            p.Add(10, y, "text", Escape("A signal is in samples: 1 is 10 V (a message in volts of 7 is a signal of 0.7)."));
        else
            p.Add(10, y, "text", Escape("A signal is in samples: 1 is 10 V."));
        // [pd META]
        std::ostringstream meta;
        meta << "#N canvas 0 0 500 300 META 0;\n";
        int line = 0;
        auto text = [&](const std::string& t) { meta << "#X text 10 " << (10 + 20 * line++) << ' ' << Escape(t) << ";\n"; };
        text("KEYWORDS signal " + name);
        text("LICENSE see the package's README");
        text("DESCRIPTION " + library->info().name + " through the bridge of the plug-in host");
        for (size_t k = 0; k < ins.size(); ++k)
            text("INLET_" + std::to_string(k) + " signal " + Bridge::Symbol(ins[k]->name) + (k == 0 ? " and every message" : ""));
        if (ins.empty())
            text("INLET_0 every message");
        for (size_t k = 0; k < outs.size(); ++k)
            text("OUTLET_" + std::to_string(k) + " signal " + Bridge::Symbol(outs[k]->name));
        text("AUTHOR the se_modules developers");
        meta << "#X restore 600 10 pd META;\n";
        std::ofstream f(std::string(argv[3]) + ".tmp");
        f << "#N canvas 0 50 820 " << (y + 60) << " 12;\n" << p.lines.str() << meta.str();
        p.count++;
        for (const std::string& c : p.connects)
            f << c;
        f.close();
        if (!f || std::rename((std::string(argv[3]) + ".tmp").c_str(), argv[3]) != 0) {
            std::fprintf(stderr, "se_pd_help: cannot write %s\n", argv[3]);
            return 1;
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "se_pd_help: %s\n", e.what());
        return 1;
    }
}
