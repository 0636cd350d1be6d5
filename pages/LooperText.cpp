/*
 * Turns looper bytes into display text: valid UTF-8 is decoded as it is, and anything else maps
 * each byte to the code point of its value.
 */
#include "LooperText.h"

juce::String textFromLooper (const std::string& bytes)
{
    if (bytes.empty())
        return {};

    const auto size = (int) bytes.size();
    if (juce::CharPointer_UTF8::isValidString (bytes.data(), size))
        return juce::String::fromUTF8 (bytes.data(), size);

    juce::String text;
    for (auto b : bytes)
        text += (juce::juce_wchar) (unsigned char) b;
    return text;
}
