#include "TarvexConfigureApplication.h"

#include "FileSizeSignal.h"
#include "TabsComponent.h"

TarvexConfigureApplication::~TarvexConfigureApplication()
{
    mainWindow.reset();
}

void TarvexConfigureApplication::initialise (const juce::String&)
{
    ignoreFileSizeSignal();
    terminationSignal = std::make_unique<TerminationSignal> ([this] { systemRequestedQuit(); });
    mainWindow = std::make_unique<MainWindow> (getApplicationName());
}

void TarvexConfigureApplication::shutdown()
{
    // The message loop has ended and reads the signal's pipe no more: SIGTERM gets its
    // earlier handling back, so that it can still end a shutdown that hangs.
    terminationSignal.reset();

    // The link's threads stop first, so that none of them calls a page being destroyed.
    if (mainWindow != nullptr)
        mainWindow->stopLink();

    mainWindow.reset();
}

void TarvexConfigureApplication::anotherInstanceStarted (const juce::String&)
{
}

void TarvexConfigureApplication::systemRequestedQuit()
{
    quit();
}

//==============================================================================
TarvexConfigureApplication::MainWindow::MainWindow (const juce::String& name)
    : DocumentWindow (name,
                      juce::Desktop::getInstance().getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                      DocumentWindow::allButtons)
{
    setUsingNativeTitleBar (true);
    setContentOwned (new TabsComponent(), true);
    setResizable (true, true);
    centreWithSize (getWidth(), getHeight());
    setVisible (true);
}

void TarvexConfigureApplication::MainWindow::stopLink()
{
    if (auto* tabs = dynamic_cast<TabsComponent*> (getContentComponent()))
        tabs->stopLink();
}

void TarvexConfigureApplication::MainWindow::closeButtonPressed()
{
    juce::JUCEApplication::getInstance()->systemRequestedQuit();
}
