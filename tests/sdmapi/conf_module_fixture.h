// Conf modules for tests: a table of entries (the name entry, an optional id
// entry, option entries with a chosen room, the end entry) laid into a sparse
// module file at a chosen offset.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace conftest {

struct Entry {
    std::string name;  // at most 15 characters
    std::string value;
    int32_t next = 0;  // 0: head and value with its NUL, rounded up to 8
    int32_t second = 0;
};

inline const char kNameMarker[] = "\a<CoNfIg\aNaMe>\a";
inline const char kValueMarker[] = "\a<cOnFiG\avAlUe>\a";
inline const char kIdName[] = "\a<cOnFiG\aiD>\a";
inline const char kEndName[] = "\a<EnD\acOnFiG>\a";

inline void put_entry(std::vector<uint8_t> &out, const Entry &e, bool last)
{
    int32_t next = e.next;
    if (next == 0 && !last)
        next = static_cast<int32_t>((24 + e.value.size() + 1 + 7) / 8 * 8);
    size_t size = last ? 24 + e.value.size() + 1 : static_cast<size_t>(next);
    size_t at = out.size();
    out.resize(at + std::max<size_t>(size, 24 + e.value.size() + 1), 0);
    std::memcpy(out.data() + at, e.name.data(), std::min<size_t>(e.name.size(), 16));
    std::memcpy(out.data() + at + 16, &next, 4);
    std::memcpy(out.data() + at + 20, &e.second, 4);
    std::memcpy(out.data() + at + 24, e.value.data(), e.value.size());
    out.resize(at + size);
}

// The name entry, the id entry naming `table` (none when empty), the options
// and the end entry.
inline std::vector<uint8_t> table(const std::string &id, const std::vector<Entry> &options)
{
    std::vector<uint8_t> out;
    put_entry(out, {kNameMarker, kValueMarker, 64, 0}, false);
    if (!id.empty())
        put_entry(out, {kIdName, id}, false);
    for (const Entry &e : options)
        put_entry(out, e, false);
    put_entry(out, {kEndName, "", 0, 0}, true);
    return out;
}

// An OPTIONS entry with room for `room` characters of value (and its NUL).
inline Entry options(const std::string &value, size_t room)
{
    return {"OPTIONS", value, static_cast<int32_t>(24 + room + 1), 0};
}

// Writes `bytes` at `offset` of a file of `size` bytes (the rest a hole).
inline void write_module(const std::string &path, size_t size, size_t offset, const std::vector<uint8_t> &bytes)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    {
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
    }
    std::filesystem::resize_file(path, size);
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(offset));
    f.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

} // namespace conftest
