#include "zip_xml.h"

#include "input.h"

#include <zip.h>

#include <memory>
#include <new>

namespace zeroset::cli {

namespace {

// A part bigger than this is refused rather than inflated: a small file
// can unpack to gigabytes.
constexpr zip_uint64_t max_part_bytes = zip_uint64_t{512} << 20U;

// The archive in `data`, or nullptr with `why` set.
zip_t *open_archive(std::string_view data, std::string &why)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t *source = zip_source_buffer_create(data.data(), data.size(), 0, &error);
    if (source == nullptr) {
        zip_error_fini(&error);
        throw std::bad_alloc();
    }
    zip_t *archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (archive == nullptr) {
        zip_source_free(source);
        why = zip_error_strerror(&error);
    }
    zip_error_fini(&error);
    return archive;
}

} // namespace

zip_package::zip_package(std::string_view data, std::string_view name, std::string_view what) : name_(name)
{
    std::string why;
    archive_ = open_archive(data, why);
    if (archive_ == nullptr) {
        fail(std::string(what) + ": " + why);
    }
}

zip_package::~zip_package()
{
    zip_discard(archive_);
}

void zip_package::fail(const std::string &why) const
{
    throw input_error(std::string(name_) + ": " + why);
}

bool zip_package::has(const std::string &path) const
{
    return zip_name_locate(archive_, path.c_str(), 0) >= 0;
}

std::string zip_package::part(const std::string &path)
{
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat(archive_, path.c_str(), 0, &st) != 0) {
        fail("a damaged workbook: its part " + path + " is missing");
    }
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && st.encryption_method != ZIP_EM_NONE) {
        fail("a password-protected workbook: save it without a password");
    }
    if ((st.valid & ZIP_STAT_SIZE) == 0 || st.size > max_part_bytes) {
        fail("its part " + path + " is larger than 512 MiB unpacked");
    }
    const std::unique_ptr<zip_file_t, int (*)(zip_file_t *)> file(zip_fopen(archive_, path.c_str(), 0), zip_fclose);
    if (!file) {
        fail("a damaged workbook: " + path + ": " + zip_strerror(archive_));
    }
    std::string content(static_cast<std::size_t>(st.size), '\0');
    const zip_int64_t got = zip_fread(file.get(), content.data(), st.size);
    if (got < 0 || static_cast<zip_uint64_t>(got) != st.size) {
        fail("a damaged workbook: " + path + ": " + zip_file_strerror(file.get()));
    }
    return content;
}

pugi::xml_document zip_package::xml(const std::string &path)
{
    const std::string content = part(path);
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed =
        doc.load_buffer(content.data(), content.size(), pugi::parse_default | pugi::parse_ws_pcdata_single);
    if (!parsed) {
        fail("a damaged workbook: " + path + " at byte " + std::to_string(parsed.offset) + ": " + parsed.description());
    }
    return doc;
}

bool zip_holds(std::string_view data, const std::string &path)
{
    std::string why;
    zip_t *archive = open_archive(data, why);
    if (archive == nullptr) {
        return false;
    }
    const bool found = zip_name_locate(archive, path.c_str(), 0) >= 0;
    zip_discard(archive);
    return found;
}

std::optional<std::string> zip_part_start(std::string_view data, const std::string &path, std::size_t bytes)
{
    std::string why;
    zip_t *archive = open_archive(data, why);
    if (archive == nullptr) {
        return std::nullopt;
    }
    std::optional<std::string> start;
    if (zip_file_t *file = zip_fopen(archive, path.c_str(), 0); file != nullptr) {
        std::string content(bytes, '\0');
        const zip_int64_t got = zip_fread(file, content.data(), bytes);
        if (got >= 0) {
            content.resize(static_cast<std::size_t>(got));
            start = std::move(content);
        }
        zip_fclose(file);
    }
    zip_discard(archive);
    return start;
}

std::string_view local_name(const char *name)
{
    const std::string_view n = name;
    const std::size_t colon = n.find(':');
    return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

pugi::xml_node child(const pugi::xml_node &node, std::string_view wanted)
{
    for (const pugi::xml_node c : node.children()) {
        if (c.type() == pugi::node_element && local_name(c.name()) == wanted) {
            return c;
        }
    }
    return {};
}

std::vector<pugi::xml_node> children(const pugi::xml_node &node, std::string_view wanted)
{
    std::vector<pugi::xml_node> found;
    for (const pugi::xml_node c : node.children()) {
        if (c.type() == pugi::node_element && local_name(c.name()) == wanted) {
            found.push_back(c);
        }
    }
    return found;
}

std::string_view attribute(const pugi::xml_node &node, std::string_view wanted)
{
    for (const pugi::xml_attribute a : node.attributes()) {
        if (local_name(a.name()) == wanted) {
            return a.value();
        }
    }
    return {};
}

} // namespace zeroset::cli
