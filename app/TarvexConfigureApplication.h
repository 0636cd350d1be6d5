#pragma once

#include "TerminationSignal.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// The application object: one window of four tabs. Several instances may run at once,
// each on its own.
class TarvexConfigureApplication : public juce::JUCEApplication
{
public:
    TarvexConfigureApplication() = default;
    ~TarvexConfigureApplication() override;

    const juce::String getApplicationName() override { return "TarvexConfigure"; }
    const juce::String getApplicationVersion() override { return "1.0.0"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted (const juce::String& commandLine) override;
    void systemRequestedQuit() override;

    // The main window; its content is the tab container.
    class MainWindow : public juce::DocumentWindow
    {
    public:
        explicit MainWindow (const juce::String& name);

        // Stops the device link hosted by the main page.
        void stopLink();

        void closeButtonPressed() override;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
    };

private:
    std::unique_ptr<MainWindow> mainWindow;

    // SIGTERM quits like SIGINT, which JUCE handles: through the message loop and
    // shutdown. It is handled while the message loop runs, and handed back as shutdown
    // begins.
    std::unique_ptr<TerminationSignal> terminationSignal;
};
