#include "host/validate/checks.h"

namespace modhost::validate {

const char* const kCheckNames[CheckCount] = {"crash",  "hang",    "buffers", "heap",   "locks",     "finite",
                                             "recover", "cutting", "sleep",   "status", "instances", "leak"};

}  // namespace modhost::validate
