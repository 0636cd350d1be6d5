#include "IdentityReply.h"

#include "LinkState.h"

#include <cstring>

std::regex makeIdRegex()
{
    return std::regex ("<id>(.*)</id>", std::regex::ECMAScript);
}

std::optional<std::string> identificationIn (const std::string& text)
{
    static const std::string open = "<id>", close = "</id>";

    // The whole text: the opening tag, then anything but CR and LF, then the closing tag.
    // Being greedy, the group runs to the start of the last closing tag.
    if (text.size() < open.size() + close.size()
        || text.compare (0, open.size(), open) != 0
        || text.compare (text.size() - close.size(), close.size(), close) != 0
        || text.find_first_of ("\r\n") != std::string::npos)
        return std::nullopt;

    return text.substr (open.size(), text.size() - open.size() - close.size());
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
    const auto id = identificationIn (datagramText (data, size));
    if (! id)
        return false;

    looperId.set (*id);
    listeners.forEach ([&] (IPTarvexListener& l) { l.recvVersion (*id); });
    return true;
}
