// Salted one-way password hashes: yescrypt through libcrypt's crypt_r and
// crypt_gensalt_rn, with the salt's random bytes from the system.
#include "platform/password_hash.h"

#include <crypt.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <semaphore>
#include <string>
#include <thread>

namespace kavo {

namespace {

// crypt_r wants NUL-terminated texts without inner NULs.
bool plain_text(std::string_view s)
{
    return s.find('\0') == std::string_view::npos;
}

// Each hash takes 16 MiB and a good part of a second of one core: when many
// callers log in together, hashing more at once than there are cores only
// multiplies the memory and slows every line.
class HashSlot {
public:
    HashSlot() { slots().acquire(); }
    ~HashSlot() { slots().release(); }
    HashSlot(const HashSlot&) = delete;
    HashSlot& operator=(const HashSlot&) = delete;

private:
    static std::counting_semaphore<>& slots()
    {
        static std::counting_semaphore<> s(static_cast<std::ptrdiff_t>(std::max(1u, std::thread::hardware_concurrency())));
        return s;
    }
};

} // namespace

std::string password_hash_make(std::string_view clear)
{
    if (!plain_text(clear))
        return {};
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    if (crypt_gensalt_rn("$y$", 0, nullptr, 0, setting, sizeof setting) == nullptr)
        return {};
    auto data = std::make_unique<crypt_data>();
    const std::string phrase(clear);
    HashSlot slot;
    const char* h = crypt_r(phrase.c_str(), setting, data.get());
    if (h == nullptr || h[0] != '$')
        return {}; // failure is "*0" / "*1" or NULL
    std::string out(h);
    std::memset(data.get(), 0, sizeof(crypt_data));
    return out;
}

bool password_hash_match(std::string_view clear, std::string_view hash)
{
    if (hash.size() < 4 || hash[0] != '$' || !plain_text(clear) || !plain_text(hash))
        return false;
    auto data = std::make_unique<crypt_data>();
    const std::string phrase(clear);
    const std::string setting(hash);
    HashSlot slot;
    const char* h = crypt_r(phrase.c_str(), setting.c_str(), data.get());
    if (h == nullptr || h[0] != '$')
        return false;
    const std::size_t n = std::strlen(h);
    bool same = n == hash.size();
    // Compare every byte so the time does not tell where they differ.
    unsigned diff = 0;
    for (std::size_t i = 0; i < hash.size(); ++i)
        diff |= static_cast<unsigned char>(i < n ? h[i] : 0) ^ static_cast<unsigned char>(hash[i]);
    std::memset(data.get(), 0, sizeof(crypt_data));
    return same && diff == 0;
}

} // namespace kavo
