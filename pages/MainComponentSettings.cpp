// The main page's six device settings.
#include "MainComponent.h"

void MainComponent::recvConfig (RKConfig&)
{
}

void MainComponent::sendBrightness()
{
}

void MainComponent::sendDisplayMode()
{
}

void MainComponent::sendMidiInClock()
{
}

void MainComponent::sendMidiOutClock()
{
}

void MainComponent::sendMidiChannel()
{
}

void MainComponent::sendNoiseGate()
{
}
