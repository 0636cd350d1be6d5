/*
 * Names a file for a message box: the file name split into fixed-width lines, then "in" and its
 * folder path cut down in the middle, so that no unbroken run is longer than maxMessageRunLength.
 */
#include "FileInMessage.h"

namespace
{
    juce::String brokenOverLines (const juce::String& name)
    {
        juce::StringArray lines;
        for (int start = 0; start < name.length(); start += maxMessageRunLength)
            lines.add (name.substring (start, start + maxMessageRunLength));
        return lines.joinIntoString ("\n");
    }

    juce::String shortenedInTheMiddle (const juce::String& folder)
    {
        if (folder.length() <= maxMessageRunLength)
            return folder;

        // The start says where it lies, the end which folder it is.
        const juce::String ellipsis (juce::CharPointer_UTF8 ("\xe2\x80\xa6"));
        // With 40, head is 13 and tail is 26, so 13 characters, the ellipsis and 26 characters
        // make exactly 40.
        const int head = (maxMessageRunLength - 1) / 3;
        const int tail = maxMessageRunLength - 1 - head;
        return folder.substring (0, head) + ellipsis + folder.substring (folder.length() - tail);
    }
}

juce::String fileInMessage (const juce::File& file)
{
    return brokenOverLines (file.getFileName()) + "\nin " + shortenedInTheMiddle (file.getParentDirectory().getFullPathName());
}
