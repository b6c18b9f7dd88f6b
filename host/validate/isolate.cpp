/*
 * Runs the chosen suites on one library and turns the way the run ended into an Outcome. With a
 * fork, the child sends text lines down a pipe: "at" lines while it works, then a "result" line
 * per check and "done", or a "load" or "error" line if an exception stopped it. The parent reads
 * until the pipe closes, collects the exit status and judges from both together. Without a fork
 * the checks run in the caller's process and the tally is copied across directly.
 */
#include "host/validate/isolate.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>

#if !defined(_WIN32)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "host/validate/runner.h"

namespace modhost::validate {

#if !defined(_WIN32)
// It stays -1 in the parent and in a run without a fork, where Progress then writes nothing and
// sets no alarm.
int g_report_fd = -1;   // the child's pipe to the parent: progress, then the counts
#endif

void Runner::Progress(const char* what, int n)
{
#if !defined(_WIN32)
    if (g_report_fd >= 0) {
        char line[128];
        // The line goes straight to the pipe rather than through stdio, so it has already left the
        // process if the next step crashes. The parent keeps the last such line as the place of
        // death.
        const int len = std::snprintf(line, sizeof(line), "at %s %d\n", what, n);
        if (write(g_report_fd, line, static_cast<size_t>(len)) < 0) {
        }
        // Each report restarts the alarm, so the limit applies to the time between two reports and
        // not to the whole run. By default SIGALRM ends the process, and the parent calls that a
        // hang. A limit of 0 would cancel the alarm.
        alarm(static_cast<unsigned>(tier.session_timeout_s));
    }
#else
    (void)what;
    (void)n;
#endif
}

// Works on a runner of its own and assigns `tally` only after the last suite, so an exception on
// the way leaves the caller's tally as it was.
void RunChecks(const std::string& path, const Tier& tier, uint64_t seed, Tally& tally, const std::string& name,
               const std::vector<std::string>& rules_search)
{
    Runner r;
    r.tally.name = name;
#if !defined(_WIN32)
    if (g_report_fd >= 0) {   // the place a crash before the first check is reported at
        const char line[] = "at loading the library and reading its description\n";
        if (write(g_report_fd, line, sizeof line - 1) < 0) {
        }
    }
#endif
    r.lib = Library::Load(path);
    const Rules rules = FindRules(r.lib->info().id, path, rules_search);
    if (!rules.file.empty())
        std::printf("  %s: rules for \"%s\" from %s\n", name.c_str(), rules.id.c_str(), rules.file.c_str());
    else
        std::printf("  %s: no rules file for \"%s\": the strict defaults\n", name.c_str(), rules.id.c_str());
    r.model = MakeModel(r.lib->info(), rules);
    r.tier = tier;
    // The name is mixed in, so that plug-ins run with one seed get different draws. RunPlugin
    // passes the bare file name, so moving a library to another folder does not change its draws.
    r.seed = Mix(seed, HashText(name));
    for (Check c = 0; c < CheckCount(); ++c)
        r.tally.ran[static_cast<size_t>(c)] = CheckIsCore(c);
    // Both filters apply: asking for a single session leaves only the "sessions" suite, and a list
    // of suite names that is not empty must contain the suite as well.
    for (const Suite& s : Suites()) {
        if (tier.only_session >= 0 && std::string(s.name) != "sessions")
            continue;
        if (!tier.suites.empty() && std::find(tier.suites.begin(), tier.suites.end(), s.name) == tier.suites.end())
            continue;
        s.run(r);
    }
    tally = r.tally;
    const Coverage& c = tally.seen;
    std::printf("  %s: %ld process calls (%ld skipped asleep), %ld events, %ld sleeps, %ld resumes,\n"
                "    %ld re-opens, %ld samples checked finite\n",
                name.c_str(), c.calls, c.skipped, c.events, c.sleeps, c.resumes, c.reopens, c.finite_samples);
    std::fflush(stdout);
}

// Cuts at the last separator of either kind, then at the last dot: "mods/a.b.so" gives "a.b". A
// name without a dot is kept whole.
std::string BaseName(const std::string& path)
{
    size_t slash = path.find_last_of("/\\");
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = base.rfind('.');
    return dot == std::string::npos ? base : base.substr(0, dot);
}

// A library that did not load: its own column, and no other check ran.
static void DidNotLoad(Outcome& out, const std::string& why)
{
    for (Check c = 0; c < CheckCount(); ++c)
        out.ran[static_cast<size_t>(c)] = c == CheckLoad;
    out.count[CheckLoad] = 1;
    out.died = "did not load: " + why;
}

// A library that does not load is reported in the Outcome, not thrown. Other errors from the
// checks are also recorded there when a child ran them, but reach the caller when there was no
// fork. A failing pipe or fork throws.
Outcome RunPlugin(const std::string& path, const Tier& tier, uint64_t seed, bool fork_child,
                  const std::vector<std::string>& rules_search)
{
    Outcome out;
    out.name = BaseName(path);
    for (Check c = 0; c < CheckCount(); ++c)
        out.ran[static_cast<size_t>(c)] = CheckIsCore(c);   // until the run says otherwise
    const auto t0 = std::chrono::steady_clock::now();
#if !defined(_WIN32)
    if (fork_child) {
        int fds[2];
        if (pipe(fds) != 0)
            throw Error("validate: cannot make a pipe");
        // Text still in the stdio buffers would be copied into the child by the fork and printed
        // twice.
        std::fflush(stdout);
        std::fflush(stderr);
        const pid_t pid = fork();
        if (pid < 0)
            throw Error("validate: cannot fork");
        if (pid == 0) {
            close(fds[0]);
            g_report_fd = fds[1];
            Tally tally;
            int rc = 0;
            try {
                RunChecks(path, tier, seed, tally, out.name, rules_search);
            } catch (const LoadError& e) {
                rc = 3;
                const std::string line = std::string("load ") + e.what() + "\n";
                if (write(g_report_fd, line.data(), line.size()) < 0) {
                }
            } catch (const std::exception& e) {
                rc = 2;
                const std::string line = std::string("error ") + e.what() + "\n";
                if (write(g_report_fd, line.data(), line.size()) < 0) {
                }
            }
            std::string text;
            // One line per check, written only when the checks ran through. "result 4 2 0 1" means
            // check 4 with count 2, permitted 0 and ran 1. The order of the fields must match the
            // sscanf in the parent.
            for (Check c = 0; c < CheckCount() && rc == 0; ++c)
                text += "result " + std::to_string(c) + " " + std::to_string(tally.count[c]) + " " +
                        std::to_string(tally.permitted[c]) + " " + std::to_string(int(tally.ran[c])) + "\n";
            if (rc == 0)
                text += "done\n";
            if (write(g_report_fd, text.data(), text.size()) < 0) {
            }
            close(g_report_fd);
            std::fflush(stdout);
            std::exit(rc);   // leak checking, where the build has it, runs at exit
        }
        // The parent must give up its own copy of the write end. While any copy is open, read does
        // not report the end, and the loop below would wait forever after the child has gone.
        close(fds[1]);
        std::string got;
        char buf[4096];
        ssize_t n;
        // The pipe is emptied before waitpid, because a child with more to say than the pipe holds
        // would block in write while the parent waited for its exit. A killed child's end is
        // closed by the kernel, so this loop ends then too.
        while ((n = read(fds[0], buf, sizeof(buf))) > 0)
            got.append(buf, static_cast<size_t>(n));
        close(fds[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        std::string last_at, error, load;
        bool done = false;
        size_t start = 0;
        while (start < got.size()) {
            size_t nl = got.find('\n', start);
            // For a last line cut off before its newline, `nl` is npos and the huge length is
            // clamped by substr to the rest of the text.
            std::string line = got.substr(start, nl - start);
            start = nl == std::string::npos ? got.size() : nl + 1;
            int c, ran;
            long count, permitted;
            if (line.compare(0, 3, "at ") == 0)
                last_at = line.substr(3);
            else if (line.compare(0, 6, "error ") == 0)
                error = line.substr(6);
            else if (line.compare(0, 5, "load ") == 0)
                load = line.substr(5);
            else if (std::sscanf(line.c_str(), "result %d %ld %ld %d", &c, &count, &permitted, &ran) == 4 && c >= 0 &&
                     c < CheckCount()) {
                out.count[static_cast<size_t>(c)] = count;
                out.permitted[static_cast<size_t>(c)] = permitted;
                out.ran[static_cast<size_t>(c)] = static_cast<char>(ran);
            } else if (line == "done")
                done = true;
        }
        const bool clean_exit = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        // A "load" line counts only if the child then exited by itself; one killed by a signal
        // after sending it is a crash.
        if (!load.empty() && WIFEXITED(status)) {
            DidNotLoad(out, load);
        } else if (!done || !clean_exit) {
            // Results that arrived before a bad exit are kept, and the crash is added to them.
            out.count[CheckCrash] += 1;
            char why[256];
            // The order of the cases matters: a signal outranks any message. "done" with a nonzero
            // exit code means that the checks finished and the trouble came while the process was
            // shutting down.
            if (WIFSIGNALED(status))
                std::snprintf(why, sizeof(why), "%s (signal %d) during %s", WTERMSIG(status) == SIGALRM ? "hang" : "crash",
                              WTERMSIG(status), last_at.c_str());
            else if (!error.empty())
                std::snprintf(why, sizeof(why), "could not run: %s", error.c_str());
            else if (done)
                std::snprintf(why, sizeof(why), "exit code %d after the checks (a sanitizer or leak report)",
                              WEXITSTATUS(status));
            else
                std::snprintf(why, sizeof(why), "exit code %d during %s", WEXITSTATUS(status), last_at.c_str());
            out.died = why;
        }
        out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        return out;
    }
#else
    (void)fork_child;
#endif
    Tally tally;
    try {
        RunChecks(path, tier, seed, tally, out.name, rules_search);
    } catch (const LoadError& e) {
        DidNotLoad(out, e.what());
        return out;
    }
    out.count = tally.count;
    out.permitted = tally.permitted;
    out.ran = tally.ran;
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return out;
}

}  // namespace modhost::validate
