// The option window: all repeat, cursor loop and the companion player, switched at run time.
#pragma once

void option_mode();
void draw_option_values();
