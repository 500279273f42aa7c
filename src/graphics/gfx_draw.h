// Drawing primitives behind a hook table resolved at first use: lines, box fills, pixels.
#pragma once
#include <cstdint>

// The cursor (CSRW) and figure (FIGS) parameters of the line last prepared, in sending order.
struct FigureParams {
    uint8_t c[3];  // C1-C3: word address low, word address 13-8 with plane bits 7-6, dot << 4
    uint8_t f[9];  // F1-F9: 08h + direction, DC, D, D2, D1, each 16-bit low byte first
};
extern FigureParams figure_params;

// One kind of GDC figure: build fills FigureParams (1 when anything is left to draw after
// clipping), issue sends it for a plane selector 1-4 in a write mode 0-3.
struct FigureDesc {
    int (*build)(int x1, int y1, int x2, int y2);
    void (*issue)(int plane_selector, int write_mode);
};
extern const FigureDesc line_figure;

extern const uint8_t left_edge_mask[16][2];   // pixels k to 15 of a 16-pixel group, memory order
extern const uint8_t right_edge_mask[16][2];  // pixels 0 to k

struct ClipAdvance {
    bool outside;
    int first, second;  // the advances along the first and second axis given
};
ClipAdvance clip_advance(int a, int b, int w, int h);
int build_line_params(int x1, int y1, int x2, int y2);
void issue_figure(int plane_selector, int write_mode);

void gfx_line(int x1, int y1, int x2, int y2);
void gfx_box_fill(int x1, int y1, int x2, int y2);
void gfx_pixel(int x, int y);

// Puts the three hook slots back to their resolvers and clears FigureParams.
void reset_gfx_hooks();
