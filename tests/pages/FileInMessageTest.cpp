/*
 * Checks fileInMessage, which describes a file for a message as its name, a line break, then "in"
 * and its folder. Each case gives a path and the exact expected text. A long folder keeps its
 * start and end around an ellipsis, and a long name is broken into lines. Every case must also
 * keep each run of characters between spaces and line ends within maxMessageRunLength.
 */
#include "FileInMessage.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
    const std::string ellipsis = "\xe2\x80\xa6";

    // The longest run of characters between spaces and line ends.
    int longestRun (const juce::String& text)
    {
        // Lines are split first, and then each line on spaces. A run therefore ends at either, and
        // with no quote characters given, quotes count as ordinary characters.
        int longest = 0;
        for (const auto& line : juce::StringArray::fromLines (text))
            for (const auto& word : juce::StringArray::fromTokens (line, " ", ""))
                longest = std::max (longest, word.length());
        return longest;
    }

    TEST (FileInMessageTest, NamesTheFileInFullAndKeepsEveryRunShort)
    {
        const std::string forty = "/home/anna/Documents/Tarvex/configs/2024";
        // The forty and forty-one cases test the edge only if this folder is exactly 40 bytes
        // long.
        ASSERT_EQ (forty.size(), 40u);
        const std::string name40 (35, 'n');

        struct Case { const char* what; std::string path; std::string told; };
        // In these cases a run breaks after 40 characters. A 41-character folder keeps its first
        // 13 and last 26 characters around the one-character ellipsis, 40 in all, and the
        // 300-character folder is cut the same way. A 255-character name is six lines of 40 and
        // then 15, the last being 10 n and ".json". The folder of a top-level file is "/".
        const Case cases[] = {
            { "a short path", "/home/anna/Documents/config.json", "config.json\nin /home/anna/Documents" },
            { "a folder of forty characters", forty + "/live.json", "live.json\nin " + forty },
            { "a folder of forty-one", forty + "x/live.json",
              "live.json\nin /home/anna/Do" + ellipsis + "ments/Tarvex/configs/2024x" },
            { "a folder of 300 characters", "/" + std::string (299, 'f') + "/a.json",
              "a.json\nin /ffffffffffff" + ellipsis + std::string (26, 'f') },
            { "a name of forty characters", "/x/" + name40 + ".json", name40 + ".json\nin /x" },
            { "a name of forty-one", "/x/" + name40 + "n.json", name40 + "n.jso\nn\nin /x" },
            { "a name of 255 characters", "/x/" + std::string (250, 'n') + ".json",
              std::string (40, 'n') + "\n" + std::string (40, 'n') + "\n" + std::string (40, 'n') + "\n"
                  + std::string (40, 'n') + "\n" + std::string (40, 'n') + "\n" + std::string (40, 'n') + "\n"
                  + std::string (10, 'n') + ".json\nin /x" },
            { "a file at the top", "/config.json", "config.json\nin /" },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            // Each path is built as UTF-8 so that the comparison below is made on characters, the
            // same unit as the ellipsis in the expected text.
            const auto told = fileInMessage (juce::File (juce::String::fromUTF8 (c.path.c_str())));
            EXPECT_EQ (told.toStdString(), c.told);
            // This holds even where the exact text matches, so each case also proves the limit the
            // wrapping is for.
            EXPECT_LE (longestRun (told), maxMessageRunLength);
        }
    }
}
