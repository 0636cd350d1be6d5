/*
 * Builds the "Audio Files" page and turns its user actions into SysEx requests pushed on
 * sysexQueue. The listener callbacks sort what the looper reports and hand it to the page through
 * postToPage and a SafePointer, where showSessions, showFiles and the track labels are refreshed.
 * The page adds itself to listeners on construction and removes itself first in the destructor,
 * before its buttons and labels go. Choosing a session asks for its files, and a load button sends
 * the selected session, the selected file and its own track number.
 */
#include "AudioFileTab.h"

#include "LinkState.h"
#include "LooperText.h"
#include "PostToPage.h"
#include "SysexProtocol.h"

#include <algorithm>

namespace
{
    constexpr int numTracks = 8;
}

AudioFileTab::AudioFileTab()
{
    readSessionButton.setColour (juce::TextButton::buttonColourId, juce::Colours::darkslateblue);
    readSessionButton.onClick = [] { sysexQueue.push (buildRequest (SysexCommand::RequestSessionList)); };

    for (int i = 0; i < numTracks; ++i)
    {
        // Button index i stands for track i + 1, so the first button loads track 1 and the eighth
        // loads track 8.
        auto& button = *loadButtons.emplace_back (std::make_unique<juce::TextButton> ("Load File To Track " + juce::String (i + 1)));
        button.setColour (juce::TextButton::buttonColourId, juce::Colours::darkslateblue);
        addAndMakeVisible (button);
        button.onClick = [this, i] { loadFileToTrack (i + 1); };

        auto& label = *trackFileLabels.emplace_back (std::make_unique<juce::Label>());
        label.setText ({}, juce::dontSendNotification);
        addAndMakeVisible (label);
    }

    sessionCombo.onChange = [this]
    {
        const int session = sessionCombo.getSelectedId();
        // Id 0 is what a cleared or unselected combo reports, so clearing the list from
        // showSessions triggers this handler without sending anything.
        if (session >= 1)
            sysexQueue.push (buildRequestSessionFiles (session));
    };

    addAndMakeVisible (readSessionButton);
    addAndMakeVisible (fileCombo);
    addAndMakeVisible (sessionCombo);

    listeners.add (this);
}

AudioFileTab::~AudioFileTab()
{
    listeners.remove (this);

    // Deleted from the back, like the rest of the members.
    while (! trackFileLabels.empty())
        trackFileLabels.pop_back();
    while (! loadButtons.empty())
        loadButtons.pop_back();
}

void AudioFileTab::resized()
{
    readSessionButton.setBounds (20, 20, 125, 40);
    sessionCombo.setBounds (20, 70, 125, 40);
    fileCombo.setBounds (170, 70, 125, 40);

    for (int i = 0; i < numTracks; ++i)
    {
        loadButtons[(size_t) i]->setBounds (320, 70 + 50 * i, 125, 40);
        trackFileLabels[(size_t) i]->setBounds (470, 70 + 50 * i, 125, 40);
    }
}

juce::String AudioFileTab::fileEntryText (int fileValue)
{
    // The high 16 bits name the track and the low 16 bits the index, so 0x30005 (196613) reads "Tr
    // 3 - 5".
    return "Tr " + juce::String (fileValue >> 16) + " - " + juce::String (fileValue & 0xFFFF);
}

void AudioFileTab::loadFileToTrack (int track)
{
    const int session = sessionCombo.getSelectedId();
    const int file = fileCombo.getSelectedId();
    // The file's combo id is the looper's file value itself, so it goes back unchanged in the load
    // request.
    if (session >= 1 && file >= 1)
        sysexQueue.push (buildLoadTrackFile (session, file, track));
}

void AudioFileTab::recvSessionList (std::vector<int> sessions)
{
    // Sorted on the calling thread before posting, so the combo lists sessions in ascending order;
    // the vector is moved into the posted call.
    std::sort (sessions.begin(), sessions.end());
    postToPage (safeThis, [sessions = std::move (sessions)] (AudioFileTab& page) { page.showSessions (sessions); });
}

void AudioFileTab::recvSessionFiles (std::vector<int> files)
{
    std::sort (files.begin(), files.end());
    postToPage (safeThis, [files = std::move (files)] (AudioFileTab& page) { page.showFiles (files); });
}

void AudioFileTab::recvTrackFilename (int track, std::string name)
{
    postToPage (safeThis, [track, name = std::move (name)] (AudioFileTab& page)
    {
        // The range check runs on the page's side, so a track number outside 1 to 8 changes no
        // label.
        if (track >= 1 && track <= numTracks)
            page.trackFileLabels[(size_t) (track - 1)]->setText (textFromLooper (name), juce::dontSendNotification);
    });
}

void AudioFileTab::showSessions (const std::vector<int>& sessions)
{
    sessionCombo.clear (juce::sendNotificationAsync);

    // Id 0 means "nothing selected": a session numbered 0 gets no item.
    for (int session : sessions)
        if (session != 0)
            sessionCombo.addItem (juce::String (session), session);
}

void AudioFileTab::showFiles (const std::vector<int>& files)
{
    fileCombo.clear (juce::sendNotificationAsync);
    // Cleared together with the combo, so fileEntryTexts keeps one text per item in the same
    // order.
    fileEntryTexts.clear();

    for (int file : files)
    {
        if (file == 0)
            continue;

        const auto text = fileEntryText (file);
        fileEntryTexts.push_back (text.toStdString());
        fileCombo.addItem (text, file);
    }
}
