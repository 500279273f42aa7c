// UTF-8 <-> CP932 through iconv.
#include "tools/mml/sjis_convert.h"

#include <iconv.h>

#include <cerrno>
#include <vector>

namespace mml {
namespace {

std::optional<std::string> convert(const char* to, const char* from, std::string_view in)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return std::nullopt;
    }
    std::string input(in);
    std::vector<char> output(input.size() * 4 + 16);
    char* in_ptr = input.data();
    size_t in_left = input.size();
    char* out_ptr = output.data();
    size_t out_left = output.size();
    size_t rc = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
    bool ok = rc != static_cast<size_t>(-1) && in_left == 0;
    if (ok) {
        ok = iconv(cd, nullptr, nullptr, &out_ptr, &out_left) != static_cast<size_t>(-1);
    }
    iconv_close(cd);
    if (!ok) {
        return std::nullopt;
    }
    return std::string(output.data(), static_cast<size_t>(out_ptr - output.data()));
}

}  // namespace

std::optional<std::string> utf8_to_sjis(std::string_view utf8)
{
    return convert("CP932", "UTF-8", utf8);
}

std::optional<std::string> sjis_to_utf8(std::string_view sjis)
{
    return convert("UTF-8", "CP932", sjis);
}

}  // namespace mml
