// Programs run with the screen handed over: the shell, the document pager, the memory report.
#pragma once
#include <cstdint>

int shell_mode();
int view_document(int16_t index);
void memory_report();
