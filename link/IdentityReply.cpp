#include "IdentityReply.h"

#include "LinkState.h"

#include <cstring>

std::regex makeIdRegex()
{
    return std::regex ("<id>(.*)</id>", std::regex::ECMAScript);
}

std::string datagramText (const unsigned char* data, int size)
{
    if (data == nullptr || size <= 0)
        return {};

    const void* zero = std::memchr (data, 0, (size_t) size);
    const auto length = zero != nullptr ? (size_t) (static_cast<const unsigned char*> (zero) - data) : (size_t) size;
    return std::string (reinterpret_cast<const char*> (data), length);
}

bool takeIdentityReply (const unsigned char* data, int size)
{
    static const std::regex pattern = makeIdRegex();

    const auto text = datagramText (data, size);
    std::smatch match;
    if (! std::regex_match (text, match, pattern))
        return false;

    const std::string id = match[1].str();
    looperId.set (id);
    listeners.forEach ([&] (IPTarvexListener& l) { l.recvVersion (id); });
    return true;
}
