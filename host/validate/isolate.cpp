#include "host/validate/isolate.h"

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
int g_report_fd = -1;   // the child's pipe to the parent: progress, then the counts
#endif

void Runner::Progress(const char* what, int n)
{
#if !defined(_WIN32)
    if (g_report_fd >= 0) {
        char line[128];
        const int len = std::snprintf(line, sizeof(line), "at %s %d\n", what, n);
        if (write(g_report_fd, line, static_cast<size_t>(len)) < 0) {
        }
        alarm(static_cast<unsigned>(tier.session_timeout_s));
    }
#else
    (void)what;
    (void)n;
#endif
}

void RunChecks(const std::string& path, const Tier& tier, uint64_t seed, Tally& tally, const std::string& name)
{
    Runner r;
    r.tally.name = name;
    r.lib = Library::Load(path);
    r.model = MakeModel(r.lib->info());
    r.tier = tier;
    r.seed = Mix(seed, HashText(name));
    r.Sessions();
    if (tier.only_session < 0) {
        r.Cutting();
        r.Instances();
        r.Cycles();
        r.Hangs();
    }
    tally = r.tally;
    const Coverage& c = tally.seen;
    std::printf("  %s: %ld process calls (%ld skipped asleep), %ld events, %ld sleeps, %ld resumes, %ld re-opens, "
                "%ld samples checked finite\n",
                name.c_str(), c.calls, c.skipped, c.events, c.sleeps, c.resumes, c.reopens, c.finite_samples);
    std::fflush(stdout);
}

std::string BaseName(const std::string& path)
{
    size_t slash = path.find_last_of("/\\");
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = base.rfind('.');
    return dot == std::string::npos ? base : base.substr(0, dot);
}

Outcome RunPlugin(const std::string& path, const Tier& tier, uint64_t seed, bool fork_child)
{
    Outcome out;
    out.name = BaseName(path);
    const auto t0 = std::chrono::steady_clock::now();
#if !defined(_WIN32)
    if (fork_child) {
        int fds[2];
        if (pipe(fds) != 0)
            throw Error("validate: cannot make a pipe");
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
                RunChecks(path, tier, seed, tally, out.name);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "modhost: %s\n", e.what());
                rc = 2;
            }
            std::string text;
            for (int c = 0; c < CheckCount && rc == 0; ++c)
                text += "result " + std::to_string(c) + " " + std::to_string(tally.count[c]) + " " +
                        std::to_string(tally.permitted[c]) + "\n";
            if (rc == 0)
                text += "done\n";
            if (write(g_report_fd, text.data(), text.size()) < 0) {
            }
            close(g_report_fd);
            std::fflush(stdout);
            std::exit(rc);   // leak checking, where the build has it, runs at exit
        }
        close(fds[1]);
        std::string got;
        char buf[4096];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof(buf))) > 0)
            got.append(buf, static_cast<size_t>(n));
        close(fds[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        std::string last_at;
        bool done = false;
        size_t start = 0;
        while (start < got.size()) {
            size_t nl = got.find('\n', start);
            std::string line = got.substr(start, nl - start);
            start = nl == std::string::npos ? got.size() : nl + 1;
            int c;
            long count, permitted;
            if (line.compare(0, 3, "at ") == 0)
                last_at = line.substr(3);
            else if (std::sscanf(line.c_str(), "result %d %ld %ld", &c, &count, &permitted) == 3 && c >= 0 &&
                     c < CheckCount) {
                out.count[c] = count;
                out.permitted[c] = permitted;
            } else if (line == "done")
                done = true;
        }
        const bool clean_exit = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (!done || !clean_exit) {
            out.count[CheckCrash] += 1;
            char why[256];
            if (WIFSIGNALED(status))
                std::snprintf(why, sizeof(why), "%s (signal %d) during %s", WTERMSIG(status) == SIGALRM ? "hang" : "crash",
                              WTERMSIG(status), last_at.c_str());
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
    RunChecks(path, tier, seed, tally, out.name);
    for (int c = 0; c < CheckCount; ++c) {
        out.count[c] = tally.count[c];
        out.permitted[c] = tally.permitted[c];
    }
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return out;
}

}  // namespace modhost::validate
