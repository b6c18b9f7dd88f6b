// manifest.ttl and NAME.ttl from the module's description and the port layout.
#include "lv2/ttl.h"

#include <cmath>
#include <cstdio>
#include <sstream>

#include <nlohmann/json.hpp>

namespace se_lv2 {

using modhost::Bridge;

namespace {

const char* const kPrefixes =
    "@prefix doap:   <http://usefulinc.com/ns/doap#> .\n"
    "@prefix lv2:    <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix pprops: <http://lv2plug.in/ns/ext/port-props#> .\n"
    "@prefix rdf:    <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
    "@prefix rdfs:   <http://www.w3.org/2000/01/rdf-schema#> .\n\n";

// A Turtle string literal.
std::string Quoted(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += c;
        }
    }
    return out + "\"";
}

// A decimal Turtle literal ("5.0", "0.25", "2.0e+04"), never an integer one.
std::string Decimal(double v)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.9g", v);
    std::string s = text;
    if (s.find_first_of(".e") == std::string::npos)
        s += ".0";
    return s;
}

std::string Volts(double v)
{
    char text[40];
    std::snprintf(text, sizeof text, "%g V", v);
    return text;
}

}  // namespace

std::string ManifestTtl(const Layout& layout, const std::string& name)
{
    std::ostringstream t;
    t << "@prefix lv2:  <http://lv2plug.in/ns/lv2core#> .\n"
      << "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n\n"
      << "# Generated from the module's own description; do not edit.\n"
      << "<" << layout.uri << ">\n"
      << "    a lv2:Plugin ;\n"
      << "    lv2:binary <" << name << ".so> ;\n"
      << "    rdfs:seeAlso <" << name << ".ttl> .\n";
    return t.str();
}

std::string PluginTtl(const modhost::ModuleInfo& info, const Layout& layout, const TtlOptions& options)
{
    const std::vector<Bridge::PinView> views = Bridge::Pins(info);
    std::ostringstream t;
    t << kPrefixes << "# Generated from the module's own description; do not edit.\n"
      << "<" << layout.uri << ">\n"
      << "    a lv2:Plugin ;\n"
      << "    doap:name " << Quoted(info.name) << " ;\n"
      << "    rdfs:comment " << Quoted(info.about) << " ;\n";
    if (options.hard_rt)
        t << "    lv2:optionalFeature lv2:hardRTCapable ;\n";
    for (size_t k = 0; k < layout.ports.size(); ++k) {
        const Port& port = layout.ports[k];
        const Bridge::PinView& v = views[static_cast<size_t>(port.pin)];
        const modhost::PinInfo& pin = info.pins[static_cast<size_t>(port.pin)];
        t << (k == 0 ? "    lv2:port [\n" : "    ] , [\n");
        const char* direction = port.input ? "lv2:InputPort" : "lv2:OutputPort";
        if (port.role == Role::Audio) {
            t << "        a " << direction << " , lv2:AudioPort ;\n"
              << "        lv2:index " << port.index << " ;\n"
              << "        lv2:symbol " << Quoted(port.symbol) << " ;\n"
              << "        lv2:name " << Quoted(pin.name + (port.input ? " (signal)" : "")) << " ;\n";
            std::string comment = "In volts: a sample value of 1.0 is 10 V.";
            if (port.input)
                comment += " Added to the control \"" + pin.name + "\" (in volts: sample = control / 10 + signal).";
            t << "        rdfs:comment " << Quoted(comment) << "\n";
            continue;
        }
        t << "        a " << direction << " , lv2:ControlPort ;\n"
          << "        lv2:index " << port.index << " ;\n"
          << "        lv2:symbol " << Quoted(port.symbol) << " ;\n"
          << "        lv2:name " << Quoted(pin.name) << " ;\n";
        if (v.kind == Bridge::Kind::AudioIn) {
            const double lo = v.minimum, hi = v.maximum;
            t << "        lv2:default " << Decimal(v.default_value) << " ;\n"
              << "        lv2:minimum " << Decimal(lo) << " ;\n"
              << "        lv2:maximum " << Decimal(hi) << " ;\n"
              << "        rdfs:comment " << Quoted("In volts (" + Volts(lo) + " to " + Volts(hi) +
                                                   "), added to the signal of \"" + pin.name + " (signal)\".")
              << "\n";
            continue;
        }
        t << "        lv2:portProperty lv2:integer , lv2:enumeration"
          << (v.kind == Bridge::Kind::Mode ? " , pprops:notAutomatic" : "") << " ;\n"
          << "        lv2:default " << static_cast<long>(v.default_value) << " ;\n"
          << "        lv2:minimum " << static_cast<long>(v.minimum) << " ;\n"
          << "        lv2:maximum " << static_cast<long>(v.maximum) << " ;\n";
        for (size_t e = 0; e < v.entries.size(); ++e)
            t << (e == 0 ? "        lv2:scalePoint [\n" : "        ] , [\n") << "            rdfs:label "
              << Quoted(v.entries[e].first) << " ;\n            rdf:value " << v.entries[e].second << "\n";
        t << "        ]\n";
    }
    t << "    ] .\n";
    return t.str();
}

std::string FrozenJson(const Layout& layout)
{
    // One port a line, so that a change to the frozen ports reads as a change of lines.
    std::string text = "{\n  \"uri\": " + nlohmann::json(layout.uri).dump() + ",\n  \"ports\": [\n";
    for (size_t k = 0; k < layout.ports.size(); ++k) {
        const Port& p = layout.ports[k];
        text += "    {\"index\": " + std::to_string(p.index) + ", \"symbol\": " + nlohmann::json(p.symbol).dump() +
                ", \"pin\": " + std::to_string(p.pin) + ", \"role\": \"" + (p.role == Role::Audio ? "audio" : "control") +
                "\", \"direction\": \"" + (p.input ? "in" : "out") + "\"}" + (k + 1 < layout.ports.size() ? ",\n" : "\n");
    }
    return text + "  ]\n}\n";
}

}  // namespace se_lv2
