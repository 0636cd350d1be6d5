#pragma once

#include <optional>
#include <string>

// GCC 12 reports false "may be used uninitialized" warnings inside <regex> when sanitizers
// instrument it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop

// The looper's answer to "<query>id</query>": "<id>", its identification, "</id>".

// "<id>(.*)</id>" in the ECMAScript grammar. A text is an identity reply only when the
// whole of it matches; '.' matches neither a carriage return nor a line feed.
std::regex makeIdRegex();

// What the group of makeIdRegex() captures when the whole of `text` matches it, found
// without the regex engine, whose recursion needs stack in proportion to the text; no
// value when it does not match.
std::optional<std::string> identificationIn (const std::string& text);

// A datagram's text: its bytes up to the first zero byte, or all of them.
std::string datagramText (const unsigned char* data, int size);

// If the datagram's text is an identity reply, stores the identification in looperId and
// hands a copy to every listener's recvVersion. True when it was one.
bool takeIdentityReply (const unsigned char* data, int size);
