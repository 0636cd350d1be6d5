#include "JsonTextCheck.h"

#include <algorithm>

namespace
{
    // Far above what a configuration file needs (three levels), far below a stack's end.
    constexpr int maxDepth = 32;

    // The reader adds an integer part up in 64 bits, starting from a first "digit" that
    // after a "-" may be any character (below 2^22): twelve digits stay clear of overflow.
    constexpr int maxIntegerDigits = 12;

    // An exponent is added up in 32 bits.
    constexpr int maxExponentDigits = 9;

    // Ten times the members of a configuration file (387), and parsed in milliseconds.
    constexpr int maxMembers = 4096;

    bool isDigit (juce::juce_wchar c) { return c >= '0' && c <= '9'; }
    bool isExponentMark (juce::juce_wchar c) { return c == 'e' || c == 'E'; }

    // Skips the digits at p; returns how many there were.
    int skipDigits (juce::String::CharPointerType& p)
    {
        int count = 0;
        while (p.isDigit())
        {
            ++p;
            ++count;
        }
        return count;
    }
}

bool jsonTextIsSafeToParse (const juce::String& text)
{
    auto p = text.getCharPointer();
    int depth = 0;
    int members = 0;                   // the colons outside strings, one per member
    juce::juce_wchar quote = 0;        // the open string's quote, 0 outside strings
    juce::juce_wchar previous = 0;     // the last two characters outside strings
    juce::juce_wchar beforePrevious = 0;

    const auto remember = [&] (juce::juce_wchar c)
    {
        beforePrevious = previous;
        previous = c;
    };

    for (;;)
    {
        const auto c = *p;
        if (c == 0)
            return true;
        ++p;

        if (quote != 0)
        {
            if (c == '\\')
            {
                if (*p == 0)
                    return true;
                ++p;
            }
            else if (c == quote)
            {
                quote = 0;
                remember (c);
            }
            continue;
        }

        if (c == '"' || c == '\'')
        {
            quote = c;
        }
        else if (c == '[' || c == '{')
        {
            if (++depth > maxDepth)
                return false;
        }
        else if (c == ']' || c == '}')
        {
            depth = std::max (0, depth - 1);
        }
        else if (c == ':')
        {
            if (++members > maxMembers)
                return false;
        }
        else if (c == '-' && ! isExponentMark (previous))
        {
            // A number: the reader skips white space, then takes the next character as its
            // first digit, whatever it is, and adds up the digits that follow it.
            while (p.isWhitespace())
                ++p;

            const auto first = *p;
            if (first == 0)
                return false;
            ++p;

            if ((isDigit (first) ? 1 : 0) + skipDigits (p) > maxIntegerDigits)
                return false;

            remember ('0');  // whatever the first character was, it only began a number
            continue;
        }
        else if (isDigit (c))
        {
            const int count = 1 + skipDigits (p);
            const bool fraction = previous == '.';
            const bool exponent = isExponentMark (previous)
                                  || ((previous == '-' || previous == '+') && isExponentMark (beforePrevious));

            if (! fraction && count > (exponent ? maxExponentDigits : maxIntegerDigits))
                return false;

            remember ('0');
            continue;
        }

        remember (c);
    }
}
