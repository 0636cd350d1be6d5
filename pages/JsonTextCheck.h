#pragma once

#include <juce_core/juce_core.h>

// Whether juce::JSON::parse can read a text safely and quickly, and why not. JUCE's reader
// recurses once per nesting level, adds up a number's digits in 64 bits and an exponent's in
// 32 bits without testing for overflow, and reads past the end of a text that ends in "-"
// (with or without white space after it). It also looks each member's name up among the
// members before it, so its time grows with the square of their number: a megabyte of short
// members takes seconds. A text that could lead it there is refused as a whole.
//
// The reader also takes the character after a "-" (after white space) as a digit, whatever
// it is, so "-x1" reads as a number that the text does not hold. A "-" outside a string
// that no digit follows is refused: JSON never holds one.
//
// The test follows the reader's own view of the text: strings in either quote with their
// escapes. Where the two could disagree, the reader has already stopped with a syntax error.
enum class JsonTextCheck
{
    safe,
    tooDeep,          // more than jsonMaxDepth levels of arrays and objects
    tooManyMembers,   // more than jsonMaxMembers members in all
    numberTooLong,    // a number with more digits than the reader adds up safely
    endsInMinus,      // cut short after a "-": no JSON text, and read past its end
    minusWithoutDigit // a "-" that no digit follows, which the reader would make a number of
};

constexpr int jsonMaxDepth = 32;
constexpr int jsonMaxMembers = 4096;

JsonTextCheck checkJsonText (const juce::String& text);
