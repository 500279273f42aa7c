// UTF-8 documents to Shift-JIS, line by line so an error names its line.
#include "tools/mml/text_document.h"

#include "tools/mml/sjis_convert.h"

namespace mml {

std::optional<std::string> document_to_sjis(std::string_view utf8, int& bad_line)
{
    std::string out;
    int line_no = 0;
    size_t start = 0;
    while (start < utf8.size()) {
        size_t nl = utf8.find('\n', start);
        std::string_view line = utf8.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        ++line_no;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        std::optional<std::string> sjis = utf8_to_sjis(line);
        if (!sjis) {
            bad_line = line_no;
            return std::nullopt;
        }
        out += *sjis + "\r\n";
        if (nl == std::string_view::npos) {
            break;
        }
        start = nl + 1;
    }
    return out;
}

}  // namespace mml
