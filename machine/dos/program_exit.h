// What dos::exit throws to unwind the program back to Machine::run_program.
#pragma once

namespace machine {

struct ProgramExit {
    int status;
};

}  // namespace machine
