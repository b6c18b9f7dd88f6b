// What a module's description cannot tell the validator (which outputs a mode may leave unwritten, how
// exactly two cuttings of a call must agree, ...), by module id; a module without rules gets the
// strictest ones.
#pragma once

#include <string>
#include <vector>

namespace modhost::validate {

// What the description cannot tell, by module id.
struct PinRange {
    const char* pin;
    float lo, hi;   // sample values (1.0 = 10 V)
};

struct Rules {
    const char* id = "";
    double cut_tolerance = 0.0;               // 0: calls of any size agree bit for bit
    std::vector<const char*> cut_varying;     // inputs that may change from sample to sample in that check
    std::vector<const char*> cut_in_range;    // inputs that get no hostile values in that check
    bool static_permitted = false;            // the module sends StatusStatic on its outputs by design
    bool sleep_deadline = true;               // it must sleep within BlockSize + one call once outputs hold
    int min_countdown = 0;                    // ... or within this many samples + one call, if longer
    bool overflow_permitted = false;          // in-range settings may overflow a float (and make NaN in that call)
    bool sleep_while_streaming = false;       // it may sleep while an output's last status is streaming
    bool sleep_holds_settled = true;          // what it holds asleep is what it would output awake
    const char* known_unsettled = nullptr;    // a reported fault of the module: it may sleep unsettled
    bool outputs_may_skip = false;            // a mode may leave an output unwritten for a whole piece
    int recovery_window = 0;                  // samples beyond one block a recovery may take
    const char* retrigger_pin = nullptr;      // recovery waits for a new note on this pin (0 then 10 V)
    std::vector<PinRange> ranges;             // documented ranges of inputs whose description has none
    std::vector<std::vector<const char*>> connection_sets;   // outputs connected, drawn half the time
};

Rules RulesFor(const std::string& id);

}  // namespace modhost::validate
