// Test helpers for the character-code tests: every defined Shift-JIS
// character, and runs of the nkf converter and glibc iconv on bytes.
#pragma once

#include "core/text/sjis.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iconv.h>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace kavo::texttest {

// Every pair that sjis_defined accepts, in code order.
inline std::vector<uint16_t> all_defined()
{
    std::vector<uint16_t> out;
    for (unsigned lead = 0x81; lead <= 0xFC; ++lead)
        for (unsigned trail = 0x40; trail <= 0xFC; ++trail)
            if (sjis_defined(static_cast<unsigned char>(lead), static_cast<unsigned char>(trail)))
                out.push_back(static_cast<uint16_t>(lead << 8 | trail));
    return out;
}

inline std::string code_bytes(uint16_t code)
{
    return {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
}

// A private directory that is removed with the object.
class TempDir {
public:
    TempDir()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "kavo_text_XXXXXX").string();
        if (mkdtemp(tmpl.data()) != nullptr)
            path_ = tmpl;
    }
    ~TempDir()
    {
        std::error_code ec;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& p, const std::string& bytes)
{
    std::ofstream(p, std::ios::binary) << bytes;
}

inline std::string read_file(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs "nkf <options> <file>" on the bytes and returns its output.
inline std::optional<std::string> run_nkf(const std::string& options, const std::string& input)
{
    TempDir dir;
    if (dir.path().empty())
        return std::nullopt;
    auto in = dir.path() / "in.txt";
    write_file(in, input);
    std::string cmd = "nkf " + options + " '" + in.string() + "'";
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return std::nullopt;
    std::string out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    if (pclose(p) != 0)
        return std::nullopt;
    return out;
}

// Converts with glibc iconv; nullopt when iconv refuses any byte.
inline std::optional<std::string> run_iconv(const char* to, const char* from, const std::string& input)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    std::string out(input.size() * 4 + 16, '\0');
    char* ip = const_cast<char*>(input.data());
    std::size_t il = input.size();
    char* op = out.data();
    std::size_t ol = out.size();
    bool ok = iconv(cd, &ip, &il, &op, &ol) != static_cast<std::size_t>(-1) && il == 0
              && iconv(cd, nullptr, nullptr, &op, &ol) != static_cast<std::size_t>(-1);
    iconv_close(cd);
    if (!ok)
        return std::nullopt;
    out.resize(out.size() - ol);
    return out;
}

} // namespace kavo::texttest
