#include "JsonTextCheck.h"

#include <algorithm>

// The limits below follow the reader of this JUCE version, line by line.
static_assert (JUCE_MAJOR_VERSION == 7 && JUCE_MINOR_VERSION == 0 && JUCE_BUILDNUMBER == 5,
               "The JSON text check was written against the JSON reader of JUCE 7.0.5: review it against "
               "this JUCE version's reader (juce_JSON.cpp, CharacterFunctions::readDoubleValue), then update this version");

namespace
{
    // The reader adds an integer part up in 64 bits. From a digit, 18 significant digits
    // stay below 10^18 and clear of overflow; leading zeros add nothing.
    constexpr int maxSignificantDigits = 18;

    // An exponent is added up in 32 bits.
    constexpr int maxExponentDigits = 9;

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

    // Skips the digits at p, the first of which is `first`; returns how many count towards
    // the reader's sum: all but leading zeros.
    int skipSignificantDigits (juce::juce_wchar first, juce::String::CharPointerType& p)
    {
        int count = first == '0' ? 0 : 1;
        while (p.isDigit())
        {
            if (count > 0 || *p != '0')
                ++count;
            ++p;
        }
        return count;
    }
}

JsonTextCheck checkJsonText (const juce::String& text)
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
            return JsonTextCheck::safe;
        ++p;

        if (quote != 0)
        {
            if (c == '\\')
            {
                if (*p == 0)
                    return JsonTextCheck::safe;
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
            if (++depth > jsonMaxDepth)
                return JsonTextCheck::tooDeep;
        }
        else if (c == ']' || c == '}')
        {
            depth = std::max (0, depth - 1);
        }
        else if (c == ':')
        {
            if (++members > jsonMaxMembers)
                return JsonTextCheck::tooManyMembers;
        }
        else if (c == '-' && ! isExponentMark (previous))
        {
            // A number. The reader would take whatever follows the "-", after white space,
            // as its first digit and make a number of it; JSON has a digit right there.
            if (! isDigit (*p))
            {
                auto rest = p;
                while (rest.isWhitespace())
                    ++rest;
                return *rest == 0 ? JsonTextCheck::endsInMinus : JsonTextCheck::minusWithoutDigit;
            }

            const auto first = *p;
            ++p;
            if (skipSignificantDigits (first, p) > maxSignificantDigits)
                return JsonTextCheck::numberTooLong;

            remember ('0');
            continue;
        }
        else if (isDigit (c))
        {
            const bool fraction = previous == '.';
            const bool exponent = isExponentMark (previous)
                                  || ((previous == '-' || previous == '+') && isExponentMark (beforePrevious));

            if (exponent)
            {
                if (1 + skipDigits (p) > maxExponentDigits)
                    return JsonTextCheck::numberTooLong;
            }
            else if (fraction)
            {
                skipDigits (p);
            }
            else if (skipSignificantDigits (c, p) > maxSignificantDigits)
            {
                return JsonTextCheck::numberTooLong;
            }

            remember ('0');
            continue;
        }

        remember (c);
    }
}
