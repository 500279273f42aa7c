// The program entry: start-up, the main loop, and the quit sequence.
#pragma once

int qnkw_main(int argc, char** argv);
