// engine_bench PATCH.json FRAMES: the playground's engine natively, timed as the page's bench times it
// in the browser (the same C API, 8192-frame renders after the patch is loaded). Plug-ins come from
// PG_PLUGINS (a folder of .so files).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

extern "C" int pg_load(const char* json_text, int finite);
extern "C" const char* pg_error();
extern "C" int pg_render(int frames);

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: PG_PLUGINS=DIR engine_bench PATCH.json FRAMES\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    std::stringstream text;
    text << in.rdbuf();
    if (pg_load(text.str().c_str(), 0)) {
        std::fprintf(stderr, "%s\n", pg_error());
        return 1;
    }
    const long frames = std::atol(argv[2]);
    const auto t0 = std::chrono::steady_clock::now();
    for (long done = 0; done < frames; done += 8192)
        pg_render(8192);
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%.1f ns per sample (%ld frames)\n", ns / static_cast<double>(frames), frames);
    return 0;
}
