// Runs a command text the way COMMAND /C would, without ever starting a POSIX shell.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace machine {

class Machine;

class CommandInterpreter {
public:
    enum class Kind { Program, Shell, MemoryReport, NotFound };

    // One command as it was understood, before anything ran.
    struct Command {
        Kind kind = Kind::NotFound;
        std::vector<std::string> words;      // the DOS words, "LH" dropped
        std::string program;                 // the host program that runs (empty for mem, not found)
        std::vector<std::string> arguments;  // host argv[1...]: file names in host form
        std::string directory;               // the host directory it runs in
    };
    // Replaces the actual running (tests); returns the exit status the command "had".
    using Runner = std::function<int(const Command&)>;

    explicit CommandInterpreter(Machine& machine);

    // Splits at blanks, resolves and runs; waits for the end. Returns the exit status, or -1
    // when nothing could be run.
    int run(std::string_view text);
    Command parse(std::string_view text) const;

    void set_runner(Runner runner) { runner_ = std::move(runner); }
    const std::vector<Command>& history() const { return history_; }

private:
    int run_child(const Command& command);
    int memory_report(const Command& command);
    std::string find_program(const std::string& word) const;

    Machine& machine_;
    Runner runner_;
    std::vector<Command> history_;
};

}  // namespace machine
