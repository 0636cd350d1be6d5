// The main page's six device settings.
#include "MainComponent.h"

#include "DeviceSettings.h"
#include "LinkState.h"
#include "PostToPage.h"

#include <array>
#include <utility>

namespace
{
    using DeviceSettings::Setting;

    // The setting combos in the order a configuration record updates them.
    std::array<std::pair<Setting, juce::ComboBox*>, 6> settingCombos (MainComponent& page)
    {
        return { { { Setting::brightness, &page.brightnessCombo },
                   { Setting::displayMode, &page.displayModeCombo },
                   { Setting::midiInClock, &page.midiInClockCombo },
                   { Setting::midiOutClock, &page.midiOutClockCombo },
                   { Setting::midiChannel, &page.midiChannelCombo },
                   { Setting::noiseGate, &page.noiseGateCombo } } };
    }

    // Compares and writes under the record's lock, so a reply being parsed meanwhile
    // cannot interleave; the message is queued after the lock is released.
    void sendChoice (Setting setting, const juce::ComboBox& box)
    {
        const int id = box.getSelectedId();
        const auto message = currentConfig.update ([&] (RKConfig& config)
        {
            return DeviceSettings::choose (setting, id, config);
        });

        if (message)
            sysexQueue.push (*message);
    }
}

void MainComponent::recvConfig (RKConfig& config)
{
    // The update works on its own copy: later replies do not change what it shows.
    postToPage (safeThis, [config] (MainComponent& page)
    {
        for (auto [setting, box] : settingCombos (page))
        {
            const int id = DeviceSettings::shownId (setting, config.field[DeviceSettings::rule (setting).field]);
            if (id != 0)
                box->setSelectedId (id, juce::sendNotificationAsync);
        }
    });
}

void MainComponent::sendBrightness()   { sendChoice (Setting::brightness, brightnessCombo); }
void MainComponent::sendDisplayMode()  { sendChoice (Setting::displayMode, displayModeCombo); }
void MainComponent::sendMidiInClock()  { sendChoice (Setting::midiInClock, midiInClockCombo); }
void MainComponent::sendMidiOutClock() { sendChoice (Setting::midiOutClock, midiOutClockCombo); }
void MainComponent::sendMidiChannel()  { sendChoice (Setting::midiChannel, midiChannelCombo); }
void MainComponent::sendNoiseGate()    { sendChoice (Setting::noiseGate, noiseGateCombo); }
