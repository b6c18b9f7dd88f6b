// "Did you mean": the nearest name by edit distance.
#include "host/did_you_mean.h"

#include <algorithm>
#include <cctype>

namespace modhost {

// Turns a mistyped name into a suggestion. DidYouMean asks Nearest for the best candidate, Nearest
// ranks the candidates by EditDistance, and that compares lower-case copies made by Lower.
// PinNames and JoinNames prepare lists of names for matching and for messages; an empty list joins
// to "".
std::string JoinNames(const std::vector<std::string>& names)
{
    std::string list;
    for (const std::string& n : names)
        list += (list.empty() ? "" : ", ") + n;
    return list;
}

std::vector<std::string> PinNames(const ModuleInfo& info)
{
    std::vector<std::string> names;
    for (const PinInfo& p : info.pins) {
        const size_t first = p.name.find_first_not_of(' '), last = p.name.find_last_not_of(' ');
        // A name made up of blanks alone has no first character to cut at and is kept whole, so
        // the result still has one entry per pin.
        names.push_back(first == std::string::npos ? p.name : p.name.substr(first, last - first + 1));
    }
    return names;
}

static std::string Lower(std::string s)
{
    // tolower is undefined for negative values, which a plain char may hold.
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Edits (insert, delete, replace, swap two neighbours) from one word to the other, ignoring case.
static size_t EditDistance(const std::string& a_text, const std::string& b_text)
{
    const std::string a = Lower(a_text), b = Lower(b_text);
    // d[i][j] is the number of edits between the first i letters of a and the first j of b.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            // A swap costs 1 where two replacements would cost 2: "teh" to "the" is 1.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

std::string Nearest(const std::string& word, const std::vector<std::string>& candidates)
{
    // A word of up to 8 letters may be 2 edits off, one of 9 letters 3.
    const size_t allowed = std::max<size_t>(2, word.size() / 3);
    std::string best;
    size_t best_distance = allowed + 1;
    for (const std::string& c : candidates) {
        const size_t d = EditDistance(word, c);
        // The strict comparison keeps the earlier candidate on a tie. The second test drops words
        // with nothing in common: "ab" and "xy" are 2 edits apart, their full length.
        if (d < best_distance && d < std::max(word.size(), c.size())) {
            best = c;
            best_distance = d;
        }
    }
    return best;
}

std::string DidYouMean(const std::string& word, const std::vector<std::string>& candidates)
{
    const std::string near = Nearest(word, candidates);
    return near.empty() ? "" : "; did you mean \"" + near + "\"?";
}

}  // namespace modhost
