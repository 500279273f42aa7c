// The shell, the document pager and the memory report, run with the screen handed over.
#include "src/external/external.h"

#include "machine/api/dos.h"
#include "src/config/settings.h"
#include "src/core/key_reader.h"
#include "src/files/file_table.h"
#include "src/text/console_ops.h"
#include "src/text/file_window.h"
#include "src/text/main_screen.h"
#include "src/text/windows.h"

namespace {

// The screen comes back as after start-up: console, graphics, main screen, file window.
void take_screen_back() {
    setup_screen();
    draw_main_screen();
    draw_file_window();
}

void run_with_screen_handed_over(const char* command) {
    end_screen();
    dos::run_command(command);
    take_screen_back();
}

}  // namespace

int shell_mode() {
    static constexpr const char* kLines[] = {
        " Shell Mode.",
        "",
        " COMMAND.COM \x82\xF0\x8BN\x93\xAE\x82\xB5\x82\xDC\x82\xB7\x82\xA9? (Y/N)",
    };
    open_window(19, 6, 78, 11, 37, kLines);
    if (!ask_yes_no()) {
        close_window();
        return 0;
    }
    end_screen();
    dos::run_command("COMMAND.COM");
    // A key typed twice reads as none, so the reader alone can stop with keys still waiting.
    while (read_key() != 0) {
    }
    dos::flush_input();
    take_screen_back();
    return 1;
}

int view_document(int16_t index) {
    if (index < 1 || index > file_table.count) return 1;
    const FileEntry& entry = file_entry(index);
    char name[16];
    build_start(name);
    build_string(entry.base);
    build_string(".DOC");
    build_char(0);
    int handle = dos::open(name, dos::OPEN_READ);
    if (handle < 0) return 1;
    dos::close(handle);

    char command[128];
    build_start(command);
    build_string(settings.ScreenMode ? settings.KW_PAGER_G : settings.KW_PAGER_T);
    build_char(' ');
    build_string(name);
    build_char(0);
    run_with_screen_handed_over(command);
    return 0;
}

void memory_report() { run_with_screen_handed_over("mem /c /p"); }
