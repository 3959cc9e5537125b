// The machinery that workbooks made of XML parts in a zip archive (.xlsx,
// .ods) share: the archive with its parts read whole and bounded, each part
// parsed as XML, and lookups of elements and attributes by their local name,
// whatever namespace prefix a writer chose.
#pragma once

#include <pugixml.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct zip;

namespace zeroset::cli {

// A zip archive held in memory. Every fault throws input_error "name: why".
class zip_package {
  public:
    // `what` names the kind of file in a message on a file that is no zip
    // archive: "not an .xlsx workbook (a zip archive of XML parts)".
    zip_package(std::string_view data, std::string_view name, std::string_view what);
    zip_package(const zip_package &) = delete;
    zip_package &operator=(const zip_package &) = delete;
    zip_package(zip_package &&) = delete;
    zip_package &operator=(zip_package &&) = delete;
    ~zip_package();

    [[noreturn]] void fail(const std::string &why) const;
    [[nodiscard]] bool has(const std::string &path) const;
    // The part's bytes, unpacked; a part larger than 512 MiB is refused.
    std::string part(const std::string &path);
    pugi::xml_document xml(const std::string &path);

  private:
    std::string_view name_;
    struct zip *archive_ = nullptr;
};

// Whether `data` is a zip archive that holds `path`; never throws for data
// that is no zip archive.
bool zip_holds(std::string_view data, const std::string &path);
// The first `bytes` bytes of a part, or nullopt when there is no such part
// (or no zip archive); never throws for data that is no zip archive.
std::optional<std::string> zip_part_start(std::string_view data, const std::string &path, std::size_t bytes);

// The name of an element or attribute without its prefix ("r:id" is "id").
std::string_view local_name(const char *name);
// The first child element named `wanted`, whatever its prefix; empty if none.
pugi::xml_node child(const pugi::xml_node &node, std::string_view wanted);
std::vector<pugi::xml_node> children(const pugi::xml_node &node, std::string_view wanted);
// An attribute by its local name; empty if absent.
std::string_view attribute(const pugi::xml_node &node, std::string_view wanted);

} // namespace zeroset::cli
