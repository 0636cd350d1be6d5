#pragma once

#include "Listener.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>
#include <vector>

// The page "Audio Files": lists the looper's sessions and a session's files, loads a file
// into one of the eight tracks, and shows the file name the looper reports per track.
class AudioFileTab : public juce::Component,
                     public IPTarvexListener
{
public:
    AudioFileTab();
    ~AudioFileTab() override;

    void resized() override;

    void recvSessionList (std::vector<int> sessions) override;
    void recvSessionFiles (std::vector<int> files) override;
    void recvTrackFilename (int track, std::string name) override;

    // "Tr <track> - <index>" for a file value track * 65536 + index.
    static juce::String fileEntryText (int fileValue);

    std::vector<std::string> fileEntryTexts;  // the texts of fileCombo's items, in item order
    std::vector<std::unique_ptr<juce::TextButton>> loadButtons;
    std::vector<std::unique_ptr<juce::Label>> trackFileLabels;
    juce::TextButton readSessionButton { "Read Session List" };
    juce::ComboBox sessionCombo;
    juce::ComboBox fileCombo;

private:
    void loadFileToTrack (int track);
    void showSessions (const std::vector<int>& sessions);
    void showFiles (const std::vector<int>& files);

    const SafePointer<AudioFileTab> safeThis { this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioFileTab)
};
