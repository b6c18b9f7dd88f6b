// One JSON object of a patch, read field by field.
#include "host/patch_fields.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "host/core/library.h"
#include "host/did_you_mean.h"

namespace modhost {

using nlohmann::json;

std::string Where(const std::string& source, const std::string& field)
{
    return source + ": " + field;
}

std::string Shown(const json& v)
{
    if (v.is_number_float()) {
        char text[32];
        // Ten significant digits keep a computed bound short in a message: 2.50 shows as 2.5, and
        // a long quotient is rounded. A sign, ten digits, a point and an exponent fit well within
        // the 32 bytes.
        std::snprintf(text, sizeof text, "%.10g", v.get<double>());
        return text;
    }
    // A message shows a value, never a structure (which may be nested deeply, or be large).
    if (v.is_object())
        return "an object { ... }";
    if (v.is_array())
        return "a list [ ... ]";
    const size_t kLongest = 60;   // characters of a string shown
    if (v.is_string() && v.get_ref<const std::string&>().size() > kLongest)
        return json(v.get_ref<const std::string&>().substr(0, kLongest)).dump() + "...";
    return v.dump();
}

json ParseJson(const std::string& text, const std::string& source)
{
    struct TooDeep {};
    try {
        // The callback runs while the document is being built, so the throw stops the parse at the
        // first level past the bound. Returning true keeps each element; false would silently drop
        // it from the result.
        return json::parse(text, [](int depth, json::parse_event_t, json&) {
            if (depth > kMaxJsonDepth)
                throw TooDeep{};
            return true;
        });
    } catch (const TooDeep&) {
        throw Error(source + ": the JSON nests deeper than " + std::to_string(kMaxJsonDepth) +
                    " levels (a patch needs five)");
    } catch (const json::exception& e) {
        throw Error(source + ": not valid JSON (" + e.what() + ")");
    }
}

// Keeps a reference to the object, not a copy, so the JSON document must outlive this reader. The
// members are set before the checks run, which lets Here and At build the messages.
Fields::Fields(const json& object, const std::string& source, const std::string& path, const std::string& what,
               std::vector<std::string> known)
    : object_(object), source_(source), path_(path), known_(std::move(known))
{
    if (!object.is_object())
        throw Error(Here() + ": " + what + " is a JSON object { ... }, not " + Shown(object));
    // Refusing unknown keys catches a misspelled optional field, which would otherwise read as
    // absent and quietly take its fallback.
    for (auto it = object.begin(); it != object.end(); ++it)
        if (std::find(known_.begin(), known_.end(), it.key()) == known_.end())
            throw Error(At(it.key()) + ": unknown key" + DidYouMean(it.key(), known_) + " (" + what + " takes " +
                        JoinNames(known_) + ")");
}

double Fields::Number(const char* key, double fallback, double lo, double hi, const std::string& what) const
{
    if (!Has(key))
        return fallback;
    const json& v = object_.at(key);
    // The bounds test is negated as a whole so that a value that compares false with everything
    // fails it too. The fallback above is returned without this test.
    if (!v.is_number() || !(v.get<double>() >= lo && v.get<double>() <= hi))
        throw Error(At(key) + ": " + Shown(v) + " is not " + what);
    return v.get<double>();
}

int64_t Fields::Integer(const char* key, int64_t fallback, int64_t lo, int64_t hi, const std::string& what) const
{
    if (!Has(key))
        return fallback;
    const json& v = object_.at(key);
    bool ok = false;
    // The parser stores whole numbers without a minus sign as unsigned. Comparing with hi first
    // rejects 18446744073709551615 before the cast could turn it into -1. The bound hi must not be
    // negative, since it is cast to unsigned here.
    if (v.is_number_unsigned())
        ok = v.get<uint64_t>() <= static_cast<uint64_t>(hi) && static_cast<int64_t>(v.get<uint64_t>()) >= lo;
    else if (v.is_number_integer())
        ok = v.get<int64_t>() >= lo && v.get<int64_t>() <= hi;
    else if (v.is_number_float())   // 100.0 is the whole number 100, as JSON Schema counts it
        ok = v.get<double>() == std::floor(v.get<double>()) && v.get<double>() >= static_cast<double>(lo) &&
             v.get<double>() <= static_cast<double>(hi);
    if (!ok)
        throw Error(At(key) + ": " + Shown(v) + " is not " + what);
    // A float reaches this cast only after passing the whole-number and bounds tests: 1e2 gives
    // 100, while 100.5 differs from its floor and was refused.
    return v.is_number_float() ? static_cast<int64_t>(v.get<double>()) : v.get<int64_t>();
}

std::string Fields::String(const char* key, const std::string& what) const
{
    // There is no fallback: a missing key and a value of another type both throw, with different
    // wording. An empty string passes, so callers that need text check for it themselves.
    if (!Has(key) || !object_.at(key).is_string())
        throw Error(At(key) + ": " + (Has(key) ? Shown(object_.at(key)) + " is not a string" : "missing") + "; " + what);
    return object_.at(key).get<std::string>();
}

const json& Fields::Object(const char* key, const char* what) const
{
    // The key must be present, so callers ask Has first; on a missing key, at() throws the JSON
    // library's own exception instead of an Error naming the field.
    if (!object_.at(key).is_object())
        throw Error(At(key) + ": " + what + ", not " + Shown(object_.at(key)));
    return object_.at(key);
}

}  // namespace modhost
