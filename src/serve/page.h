// The page's files, embedded in the executable at build time from page/
// (the generated page_files.cpp in the build tree).
#pragma once

#include <span>
#include <string_view>

namespace zeroset::serve {

struct page_file {
    std::string_view name; // as in page/: index.html, page.js, page.css
    std::string_view body;
};

std::span<const page_file> page_files();

} // namespace zeroset::serve
