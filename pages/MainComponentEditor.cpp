// The main page's MIDI button editor and controller mapping.
#include "MainComponent.h"

void MainComponent::recvButtonPress (int, int)
{
}

void MainComponent::recvButtonConfig (int, int, int (*)[8])
{
}

void MainComponent::recvControllerTable (unsigned char*)
{
}

void MainComponent::showButtonRow (int)
{
}

void MainComponent::sendButtonConfig()
{
}

void MainComponent::sendControllerConfig()
{
}
