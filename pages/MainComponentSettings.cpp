// The main page's six device settings.
#include "MainComponent.h"

#include "DeviceSettings.h"
#include "LinkState.h"
#include "PostToPage.h"

#include <array>
#include <optional>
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
}

void MainComponent::recvConfig (RKConfig& config)
{
    // The update works on its own copy: later replies do not change what it shows.
    postToPage (safeThis, [config] (MainComponent& page)
    {
        for (auto [setting, box] : settingCombos (page))
        {
            const int32_t value = config.field[DeviceSettings::rule (setting).field];
            const int id = DeviceSettings::shownId (setting, value);
            if (id == 0)
                continue;

            // A selection that changes runs the handler later; a run already due now
            // stands for this report.
            auto& shown = page.shownSettings[(size_t) setting];
            if (box->getSelectedId() != id || shown.due)
                shown = { true, id, value };

            box->setSelectedId (id, juce::sendNotificationAsync);
        }
    });
}

void MainComponent::sendSetting (Setting setting, const juce::ComboBox& box)
{
    const int id = box.getSelectedId();
    auto& shown = shownSettings[(size_t) setting];
    const bool showingReport = std::exchange (shown.due, false) && id == shown.id;

    std::optional<SysexMessage> message;
    if (showingReport)
    {
        // The page selected this item for a reported value, which the looper holds: only a
        // value that no item keeps (a brightness other than 0, 3 and 7) differs and is sent.
        int32_t value = shown.value;
        message = DeviceSettings::choose (setting, id, value);
        if (message)
            currentConfig.update ([&] (RKConfig& config) { config.field[DeviceSettings::rule (setting).field] = value; });
    }
    else
    {
        // The user's choice. Compared and written under the record's lock, so that a reply
        // parsed meanwhile cannot interleave; the message is queued after the lock is
        // released.
        message = currentConfig.update ([&] (RKConfig& config) { return DeviceSettings::choose (setting, id, config); });
    }

    if (message)
        sysexQueue.push (*message);
}

void MainComponent::sendBrightness()   { sendSetting (Setting::brightness, brightnessCombo); }
void MainComponent::sendDisplayMode()  { sendSetting (Setting::displayMode, displayModeCombo); }
void MainComponent::sendMidiInClock()  { sendSetting (Setting::midiInClock, midiInClockCombo); }
void MainComponent::sendMidiOutClock() { sendSetting (Setting::midiOutClock, midiOutClockCombo); }
void MainComponent::sendMidiChannel()  { sendSetting (Setting::midiChannel, midiChannelCombo); }
void MainComponent::sendNoiseGate()    { sendSetting (Setting::noiseGate, noiseGateCombo); }
