// The host core's hooks around calls into the module nest: a client that calls the module from a
// callback (the validator asks OpIsIdle when the module asks to sleep) sees the inner call's Enter
// and Leave between the outer call's, with the depth telling them apart.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/plugin_test.h"

namespace {

class Recorder : public modhost::HostCore {
public:
    explicit Recorder(std::shared_ptr<modhost::Library> lib) : HostCore(std::move(lib)) { Create(); }
    ~Recorder() override { Close(); }

    std::vector<std::string> log;
    int idle_answer = -1;

private:
    static const char* Name(Entry e) { return e == Entry::Process ? "process" : e == Entry::Dispatch ? "dispatch" : "main"; }
    void EnterModule(Entry e) override { log.push_back(std::string("enter ") + Name(e) + " " + std::to_string(entry_depth())); }
    void LeaveModule(Entry e) override { log.push_back(std::string("leave ") + Name(e) + " " + std::to_string(entry_depth())); }
    void OnSleep() override
    {
        log.push_back("sleep");
        idle_answer = Dispatch(OpIsIdle);   // into the module again, from inside its process call
    }
};

TEST(HostCoreEntries, CallsFromACallbackNestInsideTheOuterCall)
{
    Recorder r(test::Plugin("rbj_coeff"));   // static inputs: it asks to sleep after a block
    r.SetBlockSize(64);
    r.Open(0);
    r.log.clear();
    for (int call = 0; call < 8 && r.idle_answer < 0; ++call) {
        r.BeginCall(64);
        r.FinishCall();
    }
    ASSERT_EQ(r.idle_answer, 1);
    const std::vector<std::string> tail(r.log.end() - 5, r.log.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"enter process 0", "sleep", "enter dispatch 1", "leave dispatch 1",
                                              "leave process 0"}));
}

}  // namespace
