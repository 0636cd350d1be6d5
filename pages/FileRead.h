#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

// The whole content of a regular file of at most maxBytes, or why there is none.
//
// Only a regular file is opened, and never in a way that can wait: opening a FIFO blocks
// until someone writes to it, and a device may never end a read. Either would stall the
// message thread.
struct FileRead
{
    enum class Outcome { read, missing, notRegular, tooLarge, failed };

    Outcome outcome = Outcome::failed;
    std::vector<unsigned char> bytes;  // the content, when read
    juce::String error;                // the system's reason, when failed

    bool ok() const { return outcome == Outcome::read; }
};

FileRead readRegularFile (const juce::File& file, int64_t maxBytes);

// Why the file was not read, as the user is told it: "it does not exist". `limit` names
// the size limit for a file that is too large.
juce::String whyNotRead (const FileRead& read, const juce::String& limit);

// The bytes as text, as juce::String::createStringFromData reads them (UTF-8, UTF-16 with a
// byte-order mark, else Windows-1252). JUCE looks one byte past UTF-8 data that holds
// nothing after its byte-order mark, so it is handed a copy that ends in a zero byte.
juce::String textOf (const std::vector<unsigned char>& bytes);
