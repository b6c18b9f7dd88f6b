#include "host/validate/checks.h"

#include <algorithm>

#include "host/validate/rules.h"

namespace modhost::validate {

namespace {

std::vector<const char*>& Names()
{
    static std::vector<const char*> names = {"crash",  "hang",    "buffers", "heap",   "locks",     "finite",
                                             "recover", "cutting", "sleep",   "status", "instances", "leak"};
    return names;
}

}  // namespace

Check RegisterCheck(const char* name)
{
    Names().push_back(name);
    AcceptCheckSection(name);
    return static_cast<Check>(Names().size() - 1);
}

int CheckCount() { return static_cast<int>(Names().size()); }
const char* CheckName(Check c) { return Names()[static_cast<size_t>(c)]; }
bool CheckIsCore(Check c) { return c < kCoreCheckCount; }

std::vector<Check> ReportOrder()
{
    std::vector<Check> order;
    for (Check c = 0; c < CheckCount(); ++c)
        order.push_back(c);
    std::sort(order.begin() + kCoreCheckCount, order.end(),
              [](Check a, Check b) { return std::string(CheckName(a)) < CheckName(b); });
    return order;
}

}  // namespace modhost::validate
