// fmdump: prints an FM file's header, title, voices and channel streams.
#include <cstdio>
#include <string>

#include "tools/mml/file_io.h"
#include "tools/mml/fm_dump.h"
#include "tools/mml/fm_events.h"

int main(int argc, char** argv)
{
    if (argc != 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: fmdump SONG.FM\n");
        return 1;
    }
    std::string path = argv[1];
    std::optional<std::vector<uint8_t>> bytes = mml::read_file_bytes(path, mml::fm_max_file_size);
    if (!bytes) {
        std::fprintf(stderr, "fmdump: cannot read %s\n", path.c_str());
        return 1;
    }
    mml::DumpResult r = mml::dump_fm(*bytes);
    std::fputs(r.text.c_str(), stdout);
    if (!r.ok()) {
        std::fflush(stdout);
        std::fprintf(stderr, "fmdump: %s: %s\n", path.c_str(), r.error.c_str());
        return 1;
    }
    return 0;
}
