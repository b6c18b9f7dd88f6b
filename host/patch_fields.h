// Reading one JSON object of a patch: known keys only, each field with its type and bounds, and every
// message naming the file and the field's path in it ("rbj.json: instances[0].pins").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace modhost {

// "source: field".
std::string Where(const std::string& source, const std::string& field);

// A value as the file wrote it, for a message: 1e9 stays 1e9, 44100 stays 44100; an object or a list
// is named, not shown, and a long string is cut.
std::string Shown(const nlohmann::json& v);

// How deep a patch's JSON may nest: a patch needs five levels; the bound keeps a hostile file from
// exhausting the stack of whatever walks the document.
constexpr int kMaxJsonDepth = 64;

// The document in `text`, or an Error naming `source`: not JSON, or nested deeper than kMaxJsonDepth.
nlohmann::json ParseJson(const std::string& text, const std::string& source);

class Fields {
public:
    // Throws unless `object` is a JSON object whose keys are all `known`; `what` names it ("an event").
    Fields(const nlohmann::json& object, const std::string& source, const std::string& path, const std::string& what,
           std::vector<std::string> known);

    std::string Path(const std::string& key) const { return path_.empty() ? key : path_ + "." + key; }
    std::string At(const std::string& key) const { return Where(source_, Path(key)); }
    std::string Here() const { return path_.empty() ? source_ : Where(source_, path_); }
    const std::string& source() const { return source_; }
    bool Has(const char* key) const { return object_.contains(key); }
    const nlohmann::json& operator[](const char* key) const { return object_.at(key); }

    // A number in [lo, hi]; `what` names the quantity and its bounds for the message.
    double Number(const char* key, double fallback, double lo, double hi, const std::string& what) const;
    // A whole number in [lo, hi].
    int64_t Integer(const char* key, int64_t fallback, int64_t lo, int64_t hi, const std::string& what) const;
    std::string String(const char* key, const std::string& what) const;
    // The field as an object { ... }; `what` says what it holds, for the message.
    const nlohmann::json& Object(const char* key, const char* what) const;

private:
    const nlohmann::json& object_;
    std::string source_, path_;
    std::vector<std::string> known_;
};

}  // namespace modhost
