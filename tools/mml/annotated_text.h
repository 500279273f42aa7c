// Source text gathered from several lines, each byte remembering where it came from.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mml {

struct SourcePos {
    int line = 0;
    int column = 0;
};

struct AnnotatedText {
    std::string text;
    std::vector<SourcePos> pos;  // one per byte of text
    SourcePos end;               // where "end of text" errors point

    // Appends line[from..] of source line `line_no`; lines are joined by a blank.
    void append_line(std::string_view line, size_t from, int line_no);

    SourcePos at(size_t i) const { return i < pos.size() ? pos[i] : end; }
};

// The 1-based character column of byte `index` of a UTF-8 line.
int column_of(std::string_view line, size_t index);

}  // namespace mml
