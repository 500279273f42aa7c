// The user's command line turned into the words the DOS program reads.
#include "host/run/command_line.h"

#include <sys/stat.h>

#include <optional>

#include "machine/dos/dos.h"
#include "machine/dos/names.h"

namespace host {

namespace {

enum class Kind { Missing, Directory, File };

Kind kind_of(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return Kind::Missing;
    if (S_ISDIR(st.st_mode)) return Kind::Directory;
    return S_ISREG(st.st_mode) ? Kind::File : Kind::Missing;
}

// Where the last backslash of a DOS path is, reading it by characters (a trail byte may be 5Ch).
size_t last_separator(const std::string& dos_path) {
    size_t at = std::string::npos;
    for (size_t i = 0; i < dos_path.size(); ++i) {
        if (machine::is_lead_byte(static_cast<uint8_t>(dos_path[i]))) {
            ++i;
        } else if (dos_path[i] == '\\') {
            at = i;
        }
    }
    return at;
}

}  // namespace

CommandLine::Action host_request(const std::vector<std::string>& args) {
    for (const std::string& word : args) {
        if (word == "--help") return CommandLine::Action::Help;
        if (word == "--version") return CommandLine::Action::Version;
    }
    return CommandLine::Action::Run;
}

CommandLine host_command_line(const std::vector<std::string>& args, const machine::Dos& dos) {
    CommandLine line;
    line.action = host_request(args);
    if (line.action != CommandLine::Action::Run) return line;
    bool file_taken = false;
    for (const std::string& word : args) {
        const Kind kind = word.empty() || word[0] == '-' ? Kind::Missing : kind_of(word);
        if (kind == Kind::Directory) {
            if (auto form = dos.dos_form(word)) {
                line.words.push_back(*form);
                continue;
            }
        }
        if (kind == Kind::File && !file_taken) {
            const auto form = dos.dos_form(word);
            const size_t cut = form ? last_separator(*form) : std::string::npos;
            if (cut != std::string::npos) {
                file_taken = true;
                const std::string directory = form->substr(0, cut);
                line.words.push_back("-@" + form->substr(cut + 1));
                line.words.push_back(directory.size() == 2 ? directory + "\\" : directory);
                continue;
            }
        }
        line.words.push_back(machine::host_text_to_sjis(word, '?'));
    }
    return line;
}

std::string host_usage() {
    return "usage: qnkw [-options] [path | music file]\n"
           "\n"
           "The player's own options, with - or /:\n"
           "  -G  text screen only      -0 ... -3  play mode NORMAL, AUTO, RANDOM, REPEAT\n"
           "  -P  start playing         -@NAME     start with the piece NAME\n"
           "  -H  its usage line        -!NAME     play only the piece NAME, then quit\n"
           "A host directory (/home/me/music, ~/music, music) becomes its C: form; a music file\n"
           "opens its directory and starts with it. A word that starts with / is an option\n"
           "unless a directory of that name exists.\n"
           "\n"
           "Keys: f1 P Return play, f2 N Space next, f3 B previous, f4 S stop, f5 V document,\n"
           "f6 M play mode, W/L render to WAV/PHL (Space ends it), I index, O options, H shell,\n"
           "HELP (End) the key help, f10 ESC quit (asks), Q quit at once.\n"
           "\n"
           "Environment:\n"
           "  QNKW_DISPLAY   auto, terminal, window, none\n"
           "  QNKW_AUDIO     auto, sdl (no sound server), none (play silently)\n"
           "  QNKW_DRIVER    kws, none (start without the sound driver)\n"
           "  QNKW_HOME      the program's own directory (QNKW.DEF); default: the executable's\n"
           "  QNKW_PALETTE   none: no resident palette program\n"
           "  QNKW_SCREENSHOT  a PNG written there on SIGUSR1\n"
           "  QNKW_ROMS      the directory of ym2608_adpcm_rom.bin\n"
           "\n"
           "In a terminal, error output goes to $XDG_RUNTIME_DIR/qnkw-<uid>.log (else\n"
           "/tmp/qnkw-<uid>.log: only a file of your own with mode 0600 is used, or none).\n";
}

std::string host_version(const std::string& version) { return "qnkw " + version + "\n"; }

}  // namespace host
